#pragma once

// Hybrid retrieval over the knowledge index: every passage that shares words
// with a query is scored by term weights; when the embedding model is loaded,
// queries and passages are also compared by vector similarity, which both
// admits passages by meaning and vetoes word matches whose meaning is far off.
// The ranked lists of all queries are merged by reciprocal rank fusion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rag/embedding_engine.h"
#include "rag/knowledge_index.h"
#include "rag/vector_cache.h"

namespace quillon::rag {

inline constexpr std::size_t kWordMatchListLength = 10;
inline constexpr std::size_t kSimilarityListLength = 10;
inline constexpr float kSimilarityThreshold = 0.83f;
inline constexpr float kFusionConstant = 60.0f;
inline constexpr std::size_t kRetrievedPassageCount = 3;

// The word score's saturation of repeated terms and its length
// normalisation (BM25's k1 and b), chosen on the worded everyday questions
// (bench/retrieval_quality_bench): full normalisation, so that a long
// section does not win by repeating a word, nor a heading-only one by being
// short.
inline constexpr float kTermSaturation = 2.0f;
inline constexpr float kLengthNormalisation = 1.0f;

// A question is about one document more often than its best passage alone
// shows: where a section of another document shares its words as well as the
// right one («приставы списали зарплату»: the tax penalties' section also
// speaks of bailiffs), the right document often has a second section that
// matches. A word list is led by the best passage of the document whose best
// passage's score plus this share of its second best's is highest; the rest
// stay in score order. Chosen on the two tables to tune on
// (bench/retrieval_quality_bench): shares of 0, 0.1, 0.15, 0.2 to 0.5 and
// 0.7 gave the second hit@1 0.887, 0.925, 0.938, 0.950 and 0.950, the first
// 0.975 up to 0.5 and 0.950 at 0.7; 0.3 is the middle of the best.
inline constexpr float kDocumentEvidenceShare = 0.3f;

// A query's word list keeps only passages whose word score is at least
// least_score and at least least_share_of_best of the best passage's: a
// passage goes into an answer only when its match is real (not one common
// word), and not far behind the one that answers the question best.
struct WordFloor {
    float least_score = 0.0f;
    float least_share_of_best = 0.0f;
    // A passage of another document than the leading passage's must reach
    // this share of the leading document's evidence (kDocumentEvidenceShare)
    // too, and (when the share is set) hold a term of the query that the
    // leading passage lacks: one that only repeats its words is its rival,
    // not a second source.
    float least_share_elsewhere = 0.0f;
    // A passage that holds only one of a query's several terms (itself or by
    // a stand-in) must score this much: one word in common with a message of
    // several words is most often a word of another subject said in passing
    // («привет, как дела?» and the bankruptcy section's «дела»).
    float least_score_by_one_term = 0.0f;
};
// The floor of the passages put into an answer's prompt, measured on the
// worded everyday questions: the highest share of the best that keeps every
// one of them finding its document among its passages, and a least score in
// the middle of the range that loses none (3 to 4.5). A score of 4 is about
// one word that only a few passages hold, in a passage of average length.
// Another document's passage needs 90 % of the best: a passage from a
// document that does not answer the question misleads the model and the
// person more than a missing second source helps (on the worded questions,
// shares of 0.6, 0.7, 0.8, 0.9 and 1.0 gave an unrelated source to 33, 23,
// 15, 9 and 4 % of them and kept the right document among the passages of
// 100, 99, 96, 96 and 96 %), and a question two documents answer alike
// still gets both. It must also add a word of the question the best lacks
// (with the search words, on the worded questions: an unrelated source for
// 6.2 % of them instead of 7.5 %, the right document among the passages as
// often). Measured against the leading document's evidence rather than the
// leading passage's score, so that a passage which outscored the leading one
// alone does not pass by that (on the second table to tune on: an unrelated
// source for 5 % instead of 15 %, the right document among the passages for
// 0.950 instead of 0.975; shares of 0.6 to 0.85 there gave 18.8, 15, 13.8,
// 12.5 and 7.5 % and 1.000, 1.000, 0.975, 0.963 and 0.963).
// A passage that shares one word alone with a message of several needs 5: a
// word only one passage holds, said once, or a rarer one said more often.
// Measured on the two tables to tune on and on a table of 80 chat messages
// no section answers (greetings, other subjects, the corpus's words in
// another sense; bench/retrieval_quality_bench): least scores of 4 (none),
// 5, 5.5, 6 and 7 gave a passage to 56, 46, 39, 38 and 32 of those messages,
// and every question of the tables to tune on kept its passages up to 5.5
// (at 6 one lost its document); 5 keeps a margin below the lowest of those
// questions, 5.54.
inline constexpr WordFloor kAnswerFloor{4.0f, 0.6f, 0.9f, 5.0f};
// No floor: every passage that shares a term (the reference's search).
inline constexpr WordFloor kNoFloor{};

// A query's terms as scoring uses them: split_terms with repeats removed,
// each at its first occurrence.
std::vector<std::string> query_terms(std::string_view query);

// The passage term that counts for a query term: the same term (stem), or
// nothing. Terms are stems, so the forms of a word are one term already; a
// stem that begins another is not taken for it («долг» is no part of
// «долгосрочн», «банк» none of «банкрот»): a prefix rule between stems,
// measured with and without limits on their lengths, found fewer documents.
// Stems of one root count apart, at a lower weight (related_terms).
const PassageTerm* matching_passage_term(const Passage& passage, std::string_view term);

// The index's terms other than term that share its root (see shared_root),
// in byte order.
std::vector<std::string_view> related_terms(const KnowledgeIndex& index, std::string_view term);

// A question's word spelt wrong matches nothing, and so says nothing. Where a
// query's term is in no passage and has no related terms, the index's terms
// that begin with its first letter and are one edit away from it
// (rag/spelling_distance.h) stand in for it, at kNearSpellingWeight of their
// weight, when both are at least kNearSpellingCharacters characters long
// (shorter ones are too often another word one letter away: «суд», «сад»).
// «лечние» finds «лечение», «телифон» «телефон». On the worded questions
// this changed nothing (they have few misspellings), at lengths of 4 and 5.
inline constexpr std::size_t kNearSpellingCharacters = 4;
inline constexpr float kNearSpellingWeight = 0.5f;

// The index's terms that stand in for term as its near spellings (as above),
// in byte order; none when term is in a passage or has a related term.
std::vector<std::string_view> near_spellings(const KnowledgeIndex& index, std::string_view term);

// A term a passage may hold in place of a query's term, and the share of its
// weight it then counts for.
struct StandInTerm {
    std::string_view term;
    float weight = 0.0f;
};
// A question has few misspelt words, and the unknown words of a pasted page
// are no misspellings of the corpus's: only a query's first this many terms
// are looked for by their near spellings, so that a page costs what a
// question does.
inline constexpr std::size_t kSpellingCheckedTerms = 32;

// The terms that count for terms[at] where a passage lacks it: its related
// terms, or, when it has none, no passage holds it and at is below
// kSpellingCheckedTerms, its near spellings.
std::vector<StandInTerm> stand_in_terms(const KnowledgeIndex& index, std::span<const std::string> terms,
                                        std::size_t at);

// Two words a question says one after the other («вернуть налог», «платной
// клинике») say more where a passage says them together too than where it
// says them apart: each pair of terms next to each other in the query
// (among its first kNearTermsPairs) that the passage's text says at most
// kNearTermsDistance terms apart, in either order, adds kNearTermsWeight of
// the rarer one's weight (idf). Chosen on the two tables to tune on
// (bench/retrieval_quality_bench): weights of 0, 0.25, 0.4, 0.5, 0.6, 0.75, 1
// and 2 gave hit@1 0.975, 0.975, 0.988, 0.988, 0.988, 0.988, 0.988 and 0.988
// on the worded table and 0.950, 0.963, 0.963, 0.963, 0.950, 0.950, 0.938
// and 0.950 on the second; 0.45 is the middle of the best of both.
inline constexpr float kNearTermsWeight = 0.45f;
inline constexpr std::size_t kNearTermsDistance = 2;
// A pasted page's words are not a phrase to look for: only the first pairs
// count, so its cost stays that of a question.
inline constexpr std::size_t kNearTermsPairs = 32;

// What pairs of terms said near each other add to passage's word score (as
// above).
float near_terms_score(const KnowledgeIndex& index, const Passage& passage, std::span<const std::string> terms);

// The passage term that counts for terms[at] in passage: the term itself,
// whole (weight 1), or else the stand-in that scores best there, at its
// weight; score is its part of term_score. No term when the passage holds
// neither.
struct MatchedTerm {
    const PassageTerm* term = nullptr;
    float weight = 0.0f;
    float score = 0.0f;
};
MatchedTerm matched_term(const KnowledgeIndex& index, const Passage& passage, std::span<const std::string> terms,
                         std::size_t at);

// The word score of passage: the sum, over terms, of BM25's weight of each
// term's matching passage term (or, where the passage lacks it, of the best
// of its stand-in terms there, times their weight): idf × count × (k1 + 1) / (count + k1 × (1 −
// b + b × length / average length)), the idf and the count being the
// matched term's; and near_terms_score.
float term_score(const KnowledgeIndex& index, const Passage& passage, std::span<const std::string> terms);
// One matched passage term's part of that sum.
float matched_term_score(const KnowledgeIndex& index, const Passage& passage, const PassageTerm& matched);

// For each of others, whether it holds (itself or by a stand-in term) one of
// terms that the passage best holds in neither way.
std::vector<bool> hold_a_term_best_lacks(const KnowledgeIndex& index, std::span<const std::string> terms,
                                         std::size_t best, std::span<const std::size_t> others);

// Passages with a positive term score that clear floor, at most
// kWordMatchListLength: the best passage of the document with the best
// evidence (kDocumentEvidenceShare) first, then the others best first (equal
// scores in passage order).
std::vector<std::size_t> word_match_list(const KnowledgeIndex& index, std::span<const std::string> terms,
                                         const WordFloor& floor = kNoFloor);

// The dot product of query with each passage vector over their common length.
std::vector<float> passage_similarities(std::span<const float> query, const PassageVectorSet& passage_vectors);

struct FusedPassage {
    std::size_t passage = 0;
    float score = 0.0f;
};

// Reciprocal rank fusion: each list adds 1 / (60 + rank) to the passage at
// each rank (counted from 1). Best first; equal scores in passage order.
std::vector<FusedPassage> fuse_ranked_lists(std::span<const std::vector<std::size_t>> lists);

// One query as ranking sees it. vector is the query's embedding, given only
// when the passage vectors were present for it.
struct RankingQuery {
    std::string_view text;
    std::optional<std::vector<float>> vector;
};

// The best count passages for the queries. passage_vectors must be given
// when any query has a vector. Queries that are blank are skipped. Each
// query's word list is cut at floor; its similarity list at
// kSimilarityThreshold.
std::vector<FusedPassage> rank_passages(const KnowledgeIndex& index, std::span<const RankingQuery> queries,
                                        const PassageVectorSet* passage_vectors,
                                        std::size_t count = kRetrievedPassageCount,
                                        const WordFloor& floor = kAnswerFloor);

// The indices of the best passages for the queries, best first, at most
// count. Never fails: without an embedding model, query vector or passage
// vectors, a query is searched by its words alone.
std::vector<std::size_t> retrieve_passage_indices(const KnowledgeIndex& index, const EmbeddingEngine& engine,
                                                  PassageVectors& vectors, const std::vector<std::string>& queries,
                                                  std::size_t count, const WordFloor& floor = kAnswerFloor);
// The same over the built-in corpus and the process's embedding model.
std::vector<std::size_t> retrieve_passage_indices(const std::vector<std::string>& queries,
                                                  std::size_t count = kRetrievedPassageCount,
                                                  const WordFloor& floor = kAnswerFloor);

// The texts of the best passages for the queries, best first, at most
// kRetrievedPassageCount, each above kAnswerFloor (none when nothing is).
// Never fails: without an embedding model, query vector or passage vectors,
// a query is searched by its words alone.
std::vector<std::string> retrieve_passages(const KnowledgeIndex& index, const EmbeddingEngine& engine,
                                           PassageVectors& vectors, const std::vector<std::string>& queries,
                                           const WordFloor& floor = kAnswerFloor);

}  // namespace quillon::rag
