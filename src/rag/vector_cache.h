#pragma once

// The passage vectors: one unit vector per passage of the knowledge index,
// made once per corpus and embedding model file and kept between runs in the
// vector cache file:
//
//   offset  size  field
//        0     4  "FDEC"
//        4     4  version, 1
//        8     4  dimension D (floats per vector)
//       12     4  count P (vectors, one per passage)
//       16     8  corpus fingerprint
//       24     8  size in bytes of the embedding model file
//       32  P·D·4 the vectors in passage order, D floats each
//
// Every number is little-endian; the file ends after the last vector.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rag/embedding_engine.h"
#include "rag/knowledge_index.h"

namespace quillon::rag {

using PassageVectorSet = std::vector<std::vector<float>>;

inline constexpr std::size_t kVectorCacheHeaderBytes = 32;
inline constexpr std::uint32_t kVectorCacheVersion = 1;

// 64-bit FNV-1a over every passage text, each followed by one 0xFF byte, so
// that moving text from one passage to the next changes the fingerprint.
std::uint64_t corpus_fingerprint(const KnowledgeIndex& index);
// The same over any passages' texts (a person's document).
std::uint64_t texts_fingerprint(std::span<const std::string> texts);

// The file's bytes for these vectors; the dimension written is the first
// vector's length (0 without vectors).
std::vector<std::uint8_t> encode_vector_cache(const PassageVectorSet& vectors, std::uint64_t fingerprint,
                                              std::uint64_t model_file_size);

// What the cache file describes must match: the vectors of exactly this
// corpus, width and model file.
struct VectorCacheExpectation {
    std::uint32_t dimension = 0;
    std::uint32_t count = 0;
    std::uint64_t fingerprint = 0;
    std::uint64_t model_file_size = 0;
};

// The vectors of a cache file, or nothing when the bytes are not exactly a
// valid file for what is expected.
std::optional<PassageVectorSet> decode_vector_cache(std::span<const std::uint8_t> bytes,
                                                    const VectorCacheExpectation& expected);

// The passage vectors of texts, in their order; nothing when an embedding
// fails (no model included) or when stopped() says so between two texts.
std::optional<PassageVectorSet> embed_passage_texts(std::span<const std::string_view> texts,
                                                    const EmbeddingEngine& engine,
                                                    const std::function<bool()>& stopped = {});

// The vectors of the cache file at path, or nothing when it cannot be read
// or is not exactly a valid file for what is expected.
std::optional<PassageVectorSet> read_vector_cache_file(const std::filesystem::path& path,
                                                       const VectorCacheExpectation& expected);

// The vectors of the run, absent until the first set is stored and never
// replaced afterwards: when two builds race, the first to store wins.
class PassageVectors {
public:
    std::shared_ptr<const PassageVectorSet> current() const;
    // Stores vectors unless a set is present already.
    void store_if_absent(PassageVectorSet vectors);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const PassageVectorSet> m_vectors;  // guarded by m_mutex
};

// Makes the passage vectors present when they can be made: from the cache
// file when it is valid for this corpus and model, otherwise by embedding
// every passage, after which the file is rewritten (when a location is
// registered). Every failure is silent: the vectors stay absent, or, for a
// failed write, are used for this run only. No lock is held while the file is
// read or the passages are embedded.
void ensure_passage_vectors(const KnowledgeIndex& index, const EmbeddingEngine& engine, PassageVectors& vectors);

// The passage vectors of the process.
PassageVectors& passage_vectors();

}  // namespace quillon::rag
