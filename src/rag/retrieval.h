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

// A query's terms as scoring uses them: split_terms with repeats removed,
// each at its first occurrence.
std::vector<std::string> query_terms(std::string_view query);

// The passage term that counts for a query term: the term itself when the
// passage holds it; otherwise, of the passage's terms that the query term is
// a prefix of or that are a prefix of it, the one that occurs first in the
// passage's text; nothing when none is related. So «после» counts as «после»
// in a passage that also holds «последних», and «налоги» counts as whichever
// of «налог» and «налоговый» the passage says first.
const PassageTerm* matching_passage_term(const Passage& passage, std::string_view term);

// The sum, over terms, of count × weight of each term's matching passage
// term: "налог" matches "налоговый" and "налоговый" matches "налог".
float term_score(const Passage& passage, std::span<const std::string> terms,
                 const std::unordered_map<std::string, float>& idf);

// Passages with a positive term score, best first (equal scores in passage
// order), at most kWordMatchListLength.
std::vector<std::size_t> word_match_list(const KnowledgeIndex& index, std::span<const std::string> terms);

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
// when any query has a vector. Queries that are blank are skipped.
std::vector<FusedPassage> rank_passages(const KnowledgeIndex& index, std::span<const RankingQuery> queries,
                                        const PassageVectorSet* passage_vectors,
                                        std::size_t count = kRetrievedPassageCount);

// The indices of the best passages for the queries, best first, at most
// count. Never fails: without an embedding model, query vector or passage
// vectors, a query is searched by its words alone.
std::vector<std::size_t> retrieve_passage_indices(const KnowledgeIndex& index, const EmbeddingEngine& engine,
                                                  PassageVectors& vectors, const std::vector<std::string>& queries,
                                                  std::size_t count);
// The same over the built-in corpus and the process's embedding model.
std::vector<std::size_t> retrieve_passage_indices(const std::vector<std::string>& queries,
                                                  std::size_t count = kRetrievedPassageCount);

// The texts of the best passages for the queries, best first, at most
// kRetrievedPassageCount. Never fails: without an embedding model, query
// vector or passage vectors, a query is searched by its words alone.
std::vector<std::string> retrieve_passages(const KnowledgeIndex& index, const EmbeddingEngine& engine,
                                           PassageVectors& vectors, const std::vector<std::string>& queries);

}  // namespace quillon::rag
