#pragma once

// The second model of the process: an embedding model that turns questions
// and passages into unit vectors, so that retrieval can compare them by
// meaning. It runs on the processor only, beside the chat model, and follows
// the "query: " / "passage: " convention.
//
// Locks: the model slot's lock is held for a whole embedding, and for a load
// only while the loaded model is put in (the file is read before, with no
// lock held); the vector cache location's lock only while the pair is stored
// or copied. The
// two are never held together, and a holder of either never waits for the
// chat model's lock (the chat model's lock comes first).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <llama-cpp.h>

#include "common/result.h"

namespace quillon::rag {

enum class EmbedKind { query, passage };

// Embeddings beyond this many tokens are cut, silently: the text's start
// carries its topic.
inline constexpr std::size_t kMaxEmbedTokens = 512;

// Where the passage vectors are kept between runs, and the size of the model
// file they were made with (a file of another size makes them stale).
struct VectorCacheLocation {
    std::filesystem::path path;
    std::uint64_t model_file_size = 0;
};

class EmbeddingEngine {
public:
    EmbeddingEngine() = default;
    EmbeddingEngine(const EmbeddingEngine&) = delete;
    EmbeddingEngine& operator=(const EmbeddingEngine&) = delete;

    bool embedding_model_loaded() const;
    // The loaded model's vector width, or 0 without a model.
    std::uint32_t embedding_dimension() const;

    // Registers cache_path with the size of the file at model_path (when the
    // cache path could be resolved and the size read), then loads the model
    // unless one is loaded already: the first model put in stays for the run,
    // and one whose load ends second is dropped. Embeddings never wait for
    // the file to be read. Fails with "load embed model ({path}): {reason}";
    // a failure leaves the slot as it was and nothing else changes.
    Result<void> load_embedding_model(const std::filesystem::path& model_path,
                                      const Result<std::filesystem::path>& cache_path);

    std::optional<VectorCacheLocation> vector_cache_location() const;

    // The unit-length vector of the kind's prefix followed by text, from its
    // first kMaxEmbedTokens tokens, or nothing when no model is loaded or any
    // step fails. An all-zero output stays all zero. The latest queries'
    // vectors are remembered: an answer searches the person's documents and
    // the corpus with the same queries, and embeds each once.
    std::optional<std::vector<float>> embed_text(std::string_view text, EmbedKind kind) const;

private:
    // How many of the latest queries' vectors are remembered: an answer's
    // queries (up to three) and those of the one before.
    static constexpr std::size_t kRememberedQueries = 8;

    mutable std::mutex m_model_mutex;
    llama_model_ptr m_model;  // guarded by m_model_mutex; filled once, never emptied
    // The latest queries and their vectors, newest last; guarded by
    // m_model_mutex. The model never changes once in, so they never go stale.
    mutable std::vector<std::pair<std::string, std::vector<float>>> m_recent_queries;

    mutable std::mutex m_location_mutex;
    std::optional<VectorCacheLocation> m_location;  // guarded by m_location_mutex
};

// The engine of the process.
EmbeddingEngine& embedding_engine();

}  // namespace quillon::rag
