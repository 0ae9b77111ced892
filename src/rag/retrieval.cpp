#include "rag/retrieval.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "rag/spelling_distance.h"
#include "rag/split_terms.h"
#include "rag/unicode_text.h"

namespace quillon::rag {

namespace {

// Positions ordered by score, best first, ties in position order, cut to limit.
std::vector<std::size_t> best_first(const std::vector<std::size_t>& candidates, const std::vector<float>& scores,
                                    std::size_t limit) {
    std::vector<std::size_t> ranked = candidates;
    // Scores are looked up by passage position, not by place in the candidate list: candidates 2
    // and 5 read scores[2] and scores[5]. The stable sort keeps equal scores in the order given,
    // which is rising in both callers.
    std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    if (ranked.size() > limit) ranked.resize(limit);
    return ranked;
}

// Moves to the front of ranked (passages best first by scores) the best
// passage of the document with the best evidence: its best passage's score
// plus kDocumentEvidenceShare of its second best's. Nothing moves when all
// the passages with a score are of one document. Returns the leading
// document's evidence (the leading passage's score when there is one
// document; 0 when ranked is empty).
float lead_with_best_document(const KnowledgeIndex& index, const std::vector<float>& scores,
                             std::vector<std::size_t>& ranked) {
    struct BestTwo {
        float first = 0.0f, second = 0.0f;
    };
    std::unordered_map<std::uint32_t, BestTwo> documents;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        if (scores[i] <= 0.0f) continue;
        BestTwo& best = documents[index.passages[i].document];
        if (scores[i] > best.first) {
            best.second = best.first;
            best.first = scores[i];
        } else if (scores[i] > best.second) {
            best.second = scores[i];
        }
    }
    if (ranked.empty()) return 0.0f;
    if (documents.size() < 2) return scores[ranked.front()];
    // A document's best passage is the first of it in ranked.
    std::size_t lead = 0;
    float lead_evidence = 0.0f;
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        const std::uint32_t document = index.passages[ranked[k]].document;
        if (!seen.insert(document).second) continue;
        const BestTwo& best = documents.at(document);
        const float evidence = best.first + kDocumentEvidenceShare * best.second;
        if (evidence > lead_evidence) {
            lead_evidence = evidence;
            lead = k;
        }
    }
    const auto at = ranked.begin() + static_cast<std::ptrdiff_t>(lead);
    std::rotate(ranked.begin(), at, at + 1);
    return lead_evidence;
}

}  // namespace

std::vector<std::string> query_terms(std::string_view query) {
    std::vector<std::string> terms;
    // Repeats are dropped here because the scoring functions add once per term they receive; a
    // word typed twice would otherwise weigh double.
    for (std::string& term : split_terms(query))
        if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
    return terms;
}

const PassageTerm* matching_passage_term(const Passage& passage, std::string_view term) {
    return passage.find_term(term);
}

namespace {

// BM25's weight of a term of rarity idf said count times in a passage of
// length terms.
float bm25(const KnowledgeIndex& index, float idf, std::uint32_t count, std::uint32_t length) {
    const float k1 = kTermSaturation, b = kLengthNormalisation;
    // A passage of average length gets a factor of exactly k1, so a single occurrence there scores
    // just idf; longer passages score less when b is above 0. The mean can fall below 1 when many
    // passages hold no terms, hence the lower bound.
    const float length_factor = k1 * (1.0f - b + b * static_cast<float>(length) / std::max(index.average_length, 1.0f));
    const auto n = static_cast<float>(count);
    // Repetition pays less and less: however large n grows, the score stays below idf * (k1 + 1)
    // as long as the length factor is positive.
    return idf * n * (k1 + 1.0f) / (n + length_factor);
}

}  // namespace

float matched_term_score(const KnowledgeIndex& index, const Passage& passage, const PassageTerm& matched) {
    const auto weight = index.idf.find(matched.term);
    // Terms of the index's own passages always have a weight, so this is reached only with a
    // passage or entry from elsewhere.
    if (weight == index.idf.end()) return 0.0f;
    return bm25(index, weight->second, matched.count, passage.length);
}

std::vector<std::string_view> related_terms(const KnowledgeIndex& index, std::string_view term) {
    const std::string_view root = shared_root(term);
    if (root.empty()) return {};
    std::vector<std::string_view> related;
    for (auto at = std::lower_bound(index.vocabulary.begin(), index.vocabulary.end(), root);
         at != index.vocabulary.end() && std::string_view(*at).starts_with(root); ++at)
        if (*at != term) related.emplace_back(*at);
    return related;
}

std::vector<std::string_view> near_spellings(const KnowledgeIndex& index, std::string_view term) {
    if (count_characters(term) < kNearSpellingCharacters || index.postings.contains(std::string(term)) ||
        !related_terms(index, term).empty())
        return {};
    // People rarely mistype a word's first letter: only the terms that begin
    // with it are compared, which are together in the vocabulary, so that
    // even a pasted page of words the corpus lacks is quick.
    const std::string_view first = first_characters(term, 1);
    std::vector<std::string_view> near;
    for (auto at = std::lower_bound(index.vocabulary.begin(), index.vocabulary.end(), first);
         at != index.vocabulary.end() && std::string_view(*at).starts_with(first); ++at) {
        const std::string_view known = *at;
        // A character is one to four bytes: a spelling one edit away is at
        // most four bytes longer or shorter.
        if (known.size() + 4 < term.size() || term.size() + 4 < known.size()) continue;
        if (count_characters(known) >= kNearSpellingCharacters && within_one_edit(known, term)) near.push_back(known);
    }
    return near;
}

std::vector<StandInTerm> stand_in_terms(const KnowledgeIndex& index, std::span<const std::string> terms,
                                        std::size_t at) {
    const std::string_view term = terms[at];
    std::vector<StandInTerm> stand_ins;
    for (const std::string_view related : related_terms(index, term)) stand_ins.push_back({related, kRelatedTermWeight});
    if (stand_ins.empty() && at < kSpellingCheckedTerms)
        for (const std::string_view near : near_spellings(index, term)) stand_ins.push_back({near, kNearSpellingWeight});
    return stand_ins;
}

namespace {

// Whether sequence holds a and b at most kNearTermsDistance apart.
bool said_near(const std::vector<std::uint32_t>& sequence, std::uint32_t a, std::uint32_t b) {
    // The last place each was seen, counted from 1 (0: not yet).
    std::size_t last_a = 0, last_b = 0;
    for (std::size_t at = 1; at <= sequence.size(); ++at) {
        const std::uint32_t term = sequence[at - 1];
        if (term == a) {
            if (last_b != 0 && at - last_b <= kNearTermsDistance) return true;
            last_a = at;
        } else if (term == b) {
            if (last_a != 0 && at - last_a <= kNearTermsDistance) return true;
            last_b = at;
        }
    }
    return false;
}

// What the neighbouring query terms a and b add to passage: nothing unless
// it says both, at most kNearTermsDistance terms apart.
float near_pair_score(const KnowledgeIndex& index, const Passage& passage, const std::string& a, const std::string& b) {
    const PassageTerm* first = passage.find_term(a);
    const PassageTerm* second = passage.find_term(b);
    if (!first || !second || first == second) return 0.0f;
    const auto position = [&](const PassageTerm* term) {
        return static_cast<std::uint32_t>(term - passage.terms.data());
    };
    if (!said_near(passage.sequence, position(first), position(second))) return 0.0f;
    return kNearTermsWeight * std::min(index.idf.at(first->term), index.idf.at(second->term));
}

// How many pairs of neighbouring terms of terms count.
std::size_t near_pair_count(std::span<const std::string> terms) {
    return terms.size() < 2 ? 0 : std::min(terms.size() - 1, kNearTermsPairs);
}

}  // namespace

float near_terms_score(const KnowledgeIndex& index, const Passage& passage, std::span<const std::string> terms) {
    float score = 0.0f;
    for (std::size_t t = 0; t < near_pair_count(terms); ++t) score += near_pair_score(index, passage, terms[t], terms[t + 1]);
    return score;
}

MatchedTerm matched_term(const KnowledgeIndex& index, const Passage& passage, std::span<const std::string> terms,
                         std::size_t at) {
    if (const PassageTerm* own = matching_passage_term(passage, terms[at])) return {own, 1.0f, matched_term_score(index, passage, *own)};
    MatchedTerm best;
    for (const StandInTerm& stand_in : stand_in_terms(index, terms, at))
        if (const PassageTerm* held = passage.find_term(stand_in.term)) {
            const float score = stand_in.weight * matched_term_score(index, passage, *held);
            if (score > best.score) best = {held, stand_in.weight, score};
        }
    return best;
}

float term_score(const KnowledgeIndex& index, const Passage& passage, std::span<const std::string> terms) {
    float score = near_terms_score(index, passage, terms);
    for (std::size_t t = 0; t < terms.size(); ++t) score += matched_term(index, passage, terms, t).score;
    return score;
}

namespace {

// Whether passage holds term, or one of its stand-in terms (which count for
// it where it is absent).
bool holds_term(const Passage& passage, const std::string& term, const std::vector<StandInTerm>& stand_ins) {
    if (passage.find_term(term)) return true;
    return std::any_of(stand_ins.begin(), stand_ins.end(),
                       [&](const StandInTerm& other) { return passage.find_term(other.term) != nullptr; });
}

// Each term's stand-ins, in the order of terms.
std::vector<std::vector<StandInTerm>> stand_ins_of(const KnowledgeIndex& index, std::span<const std::string> terms) {
    std::vector<std::vector<StandInTerm>> stand_ins;
    stand_ins.reserve(terms.size());
    for (std::size_t t = 0; t < terms.size(); ++t) stand_ins.push_back(stand_in_terms(index, terms, t));
    return stand_ins;
}

// hold_a_term_best_lacks with the terms' stand-ins already found.
std::vector<bool> hold_a_term_best_lacks(const KnowledgeIndex& index, std::span<const std::string> terms,
                                         const std::vector<std::vector<StandInTerm>>& stand_ins, std::size_t best,
                                         std::span<const std::size_t> others) {
    std::vector<bool> adding(others.size(), false);
    for (std::size_t t = 0; t < terms.size(); ++t) {
        if (holds_term(index.passages[best], terms[t], stand_ins[t])) continue;
        for (std::size_t k = 0; k < others.size(); ++k)
            if (!adding[k] && holds_term(index.passages[others[k]], terms[t], stand_ins[t])) adding[k] = true;
    }
    return adding;
}

}  // namespace

std::vector<bool> hold_a_term_best_lacks(const KnowledgeIndex& index, std::span<const std::string> terms,
                                         std::size_t best, std::span<const std::size_t> others) {
    return hold_a_term_best_lacks(index, terms, stand_ins_of(index, terms), best, others);
}

std::vector<std::size_t> word_match_list(const KnowledgeIndex& index, std::span<const std::string> terms,
                                         const WordFloor& floor) {
    if (terms.empty()) return {};
    // term_score of every passage, through the postings: the same sums,
    // term by term in the query's order, then the pairs of near terms.
    std::vector<float> scores(index.passages.size(), 0.0f);
    // One term's part in each passage: its own weight where the passage holds
    // it, else the best of its stand-in terms'.
    std::vector<float> part(index.passages.size(), 0.0f);
    std::vector<std::uint32_t> touched;
    // How many of the query's terms each passage holds, itself or by a
    // stand-in.
    std::vector<std::uint32_t> held(index.passages.size(), 0);
    const std::vector<std::vector<StandInTerm>> stand_ins = stand_ins_of(index, terms);
    for (std::size_t t = 0; t < terms.size(); ++t) {
        const std::string& term = terms[t];
        const auto add = [&](std::string_view spelling, float factor) {
            const auto list = index.postings.find(std::string(spelling));
            if (list == index.postings.end()) return;
            const float idf = index.idf.at(list->first);
            for (const Posting& posting : list->second) {
                const float weight =
                    factor * bm25(index, idf, posting.count, index.passages[posting.passage].length);
                if (part[posting.passage] == 0.0f) touched.push_back(posting.passage);
                part[posting.passage] = std::max(part[posting.passage], weight);
            }
        };
        for (const StandInTerm& stand_in : stand_ins[t]) add(stand_in.term, stand_in.weight);
        // The term itself, where present, replaces what its stand-ins gave.
        if (const auto own = index.postings.find(term); own != index.postings.end()) {
            const float idf = index.idf.at(term);
            for (const Posting& posting : own->second) {
                if (part[posting.passage] == 0.0f) touched.push_back(posting.passage);
                part[posting.passage] = bm25(index, idf, posting.count, index.passages[posting.passage].length);
            }
        }
        for (const std::uint32_t passage : touched) {
            scores[passage] += part[passage];
            part[passage] = 0.0f;
            ++held[passage];
        }
        touched.clear();
    }
    // near_terms_score, read from the postings: only the passages that hold
    // both terms of a pair are looked at.
    for (std::size_t t = 0; t < near_pair_count(terms); ++t) {
        const auto first = index.postings.find(terms[t]), second = index.postings.find(terms[t + 1]);
        if (first == index.postings.end() || second == index.postings.end()) continue;
        auto a = first->second.begin(), b = second->second.begin();
        while (a != first->second.end() && b != second->second.end()) {
            if (a->passage < b->passage) {
                ++a;
            } else if (b->passage < a->passage) {
                ++b;
            } else {
                scores[a->passage] += near_pair_score(index, index.passages[a->passage], terms[t], terms[t + 1]);
                ++a;
                ++b;
            }
        }
    }
    std::vector<std::size_t> matching;
    for (std::size_t i = 0; i < index.passages.size(); ++i)
        if (scores[i] > 0.0f && scores[i] >= floor.least_score &&
            (held[i] >= 2 || terms.size() == 1 || scores[i] >= floor.least_score_by_one_term))
            matching.push_back(i);
    std::vector<std::size_t> ranked = best_first(matching, scores, kWordMatchListLength);
    const float lead_evidence = lead_with_best_document(index, scores, ranked);
    // The leading passage is the question's best match; those far behind it
    // go, and those of another document unless they are nearly as good and
    // say something of the question that it does not.
    if (!ranked.empty()) {
        const std::size_t best = ranked.front();
        const float least = floor.least_share_of_best * scores[best];
        // Another document's passage is measured against the leading
        // document's evidence: one that outscored the leading passage alone,
        // in a document with less evidence, is its rival.
        const float least_elsewhere = std::max(least, floor.least_share_elsewhere * lead_evidence);
        const std::uint32_t best_document = index.passages[best].document;
        const auto same_document = [&](std::size_t i) { return index.passages[i].document == best_document; };
        std::vector<std::size_t> elsewhere;  // in ranked order
        for (const std::size_t i : ranked)
            if (!same_document(i) && scores[i] >= least_elsewhere) elsewhere.push_back(i);
        const std::vector<bool> adding =
            floor.least_share_elsewhere > 0.0f ? hold_a_term_best_lacks(index, terms, stand_ins, best, elsewhere)
                                               : std::vector<bool>(elsewhere.size(), true);
        std::vector<std::size_t> kept;
        std::size_t next_elsewhere = 0;
        for (const std::size_t i : ranked) {
            if (same_document(i)) {
                if (scores[i] >= least) kept.push_back(i);
            } else if (scores[i] >= least_elsewhere && adding[next_elsewhere++]) {
                kept.push_back(i);
            }
        }
        ranked = std::move(kept);
    }
    return ranked;
}

std::vector<float> passage_similarities(std::span<const float> query, const PassageVectorSet& passage_vectors) {
    std::vector<float> similarities;
    similarities.reserve(passage_vectors.size());
    for (const std::vector<float>& passage : passage_vectors) {
        const std::size_t length = std::min(query.size(), passage.size());
        // embed_text returns unit vectors, so for these the plain dot product is the cosine of
        // their angle. Vectors of unequal width are compared over the shorter one, and an empty
        // one gives 0.
        float dot = 0.0f;
        for (std::size_t i = 0; i < length; ++i) dot += query[i] * passage[i];
        similarities.push_back(dot);
    }
    return similarities;
}

std::vector<FusedPassage> fuse_ranked_lists(std::span<const std::vector<std::size_t>> lists) {
    std::map<std::size_t, float> fused;
    // Only places count, so BM25 scores and cosines need no common scale. A passage at place r
    // adds 1 / (kFusionConstant + r); were the constant 60, places 1 and 3 in two lists would give
    // 1/61 + 1/63, about 0.032.
    for (const std::vector<std::size_t>& list : lists)
        for (std::size_t rank = 1; rank <= list.size(); ++rank)
            fused[list[rank - 1]] += 1.0f / (static_cast<float>(rank - 1) + kFusionConstant + 1.0f);
    std::vector<FusedPassage> ranked;
    ranked.reserve(fused.size());
    // The map yields passages in rising position, and the stable sort keeps that order among equal
    // scores; a hash map would leave ties in no fixed order.
    for (const auto& [passage, score] : fused) ranked.push_back({passage, score});
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const FusedPassage& a, const FusedPassage& b) { return a.score > b.score; });
    return ranked;
}

std::vector<FusedPassage> rank_passages(const KnowledgeIndex& index, std::span<const RankingQuery> queries,
                                        const PassageVectorSet* passage_vectors, std::size_t count,
                                        const WordFloor& floor) {
    std::vector<std::vector<std::size_t>> contributed;
    for (const RankingQuery& query : queries) {
        if (trim_white_space(query.text).empty()) continue;
        const std::vector<std::string> terms = query_terms(query.text);
        std::vector<std::size_t> word_matches = word_match_list(index, terms, floor);

        // Both vectors are needed for a comparison; lacking either, this query contributes its
        // word list alone, while other queries may still use theirs.
        if (!query.vector || !passage_vectors) {
            if (!word_matches.empty()) contributed.push_back(std::move(word_matches));
            continue;
        }
        const std::vector<float> similarities = passage_similarities(*query.vector, *passage_vectors);
        const auto similar = [&](std::size_t passage) {
            // The bound covers a vector set with fewer entries than the index: a passage without a
            // vector counts as not similar.
            return passage < similarities.size() && similarities[passage] >= kSimilarityThreshold;
        };
        // With vectors present, sharing words is not enough: a word match below the similarity
        // threshold is dropped before the lists are fused.
        std::erase_if(word_matches, [&](std::size_t passage) { return !similar(passage); });
        std::vector<std::size_t> admitted;
        for (std::size_t passage = 0; passage < similarities.size(); ++passage)
            if (similar(passage)) admitted.push_back(passage);
        std::vector<std::size_t> similarity_matches = best_first(admitted, similarities, kSimilarityListLength);

        if (!word_matches.empty()) contributed.push_back(std::move(word_matches));
        if (!similarity_matches.empty()) contributed.push_back(std::move(similarity_matches));
    }
    std::vector<FusedPassage> fused = fuse_ranked_lists(contributed);
    // The cut comes after the fusion, so a passage placed modestly in several lists can still
    // overtake one that leads a single list.
    if (fused.size() > count) fused.resize(count);
    return fused;
}

std::vector<std::size_t> retrieve_passage_indices(const KnowledgeIndex& index, const EmbeddingEngine& engine,
                                                  PassageVectors& vectors, const std::vector<std::string>& queries,
                                                  std::size_t count, const WordFloor& floor) {
    std::vector<RankingQuery> ranking_queries;
    ranking_queries.reserve(queries.size());
    // Holding the shared pointer out here keeps the vector set alive until rank_passages is done
    // with the raw pointer it gets.
    std::shared_ptr<const PassageVectorSet> passage_vectors;
    for (const std::string& query : queries) {
        RankingQuery& ranking = ranking_queries.emplace_back(RankingQuery{query, std::nullopt});
        if (trim_white_space(query).empty() || !engine.embedding_model_loaded()) continue;
        auto vector = engine.embed_text(query, EmbedKind::query);
        if (!vector) continue;
        // A failed build is tried again by the next query that gets here.
        ensure_passage_vectors(index, engine, vectors);
        passage_vectors = vectors.current();
        // The query's vector is kept only when there is a set to compare it with. A model that
        // becomes ready midway serves the later queries, and the earlier ones stay with words.
        if (passage_vectors) ranking.vector = std::move(vector);
    }

    std::vector<std::size_t> found;
    for (const FusedPassage& fused : rank_passages(index, ranking_queries, passage_vectors.get(), count, floor))
        found.push_back(fused.passage);
    return found;
}

std::vector<std::size_t> retrieve_passage_indices(const std::vector<std::string>& queries, std::size_t count,
                                                  const WordFloor& floor) {
    return retrieve_passage_indices(knowledge_index(), embedding_engine(), passage_vectors(), queries, count, floor);
}

std::vector<std::string> retrieve_passages(const KnowledgeIndex& index, const EmbeddingEngine& engine,
                                           PassageVectors& vectors, const std::vector<std::string>& queries,
                                           const WordFloor& floor) {
    std::vector<std::string> texts;
    // The positions come from this same index, so they can be used as subscripts directly; the
    // texts are copied out, best first.
    for (std::size_t passage :
         retrieve_passage_indices(index, engine, vectors, queries, kRetrievedPassageCount, floor))
        texts.push_back(index.passages[passage].text);
    return texts;
}

}  // namespace quillon::rag
