#include "rag/embedding_engine.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "llama_runtime/inference_threads.h"
#include "llama_runtime/model_ops.h"

namespace quillon::rag {

namespace {

constexpr std::string_view kQueryPrefix = "query: ";
constexpr std::string_view kPassagePrefix = "passage: ";

bool quiet_progress(float, void*) { return true; }

void normalise(std::vector<float>& vector) {
    float sum_of_squares = 0.0f;
    for (float component : vector) sum_of_squares += component * component;
    if (sum_of_squares <= 0.0f) return;
    const float length = std::sqrt(sum_of_squares);
    for (float& component : vector) component /= length;
}

}  // namespace

bool EmbeddingEngine::embedding_model_loaded() const {
    std::lock_guard lock(m_model_mutex);
    return m_model != nullptr;
}

std::uint32_t EmbeddingEngine::embedding_dimension() const {
    std::lock_guard lock(m_model_mutex);
    return m_model ? static_cast<std::uint32_t>(llama_model_n_embd(m_model.get())) : 0;
}

Result<void> EmbeddingEngine::load_embedding_model(const std::filesystem::path& model_path,
                                                   const Result<std::filesystem::path>& cache_path) {
    std::error_code size_error;
    const std::uintmax_t model_size = std::filesystem::file_size(model_path, size_error);
    if (cache_path && !size_error) {
        std::lock_guard lock(m_location_mutex);
        m_location = VectorCacheLocation{*cache_path, static_cast<std::uint64_t>(model_size)};
    }

    if (embedding_model_loaded()) return {};
    // The file is read into a handle of its own with no lock held: retrieval
    // embeds a question under the model lock while the chat model's lock is
    // held, and an answer must never wait for this load.
    llama_model_params params = llama_model_default_params();
    // The embedding model computes on the processor, whatever GPU there is:
    // an empty device list keeps llama.cpp from offloading even the large
    // matrix products of a batch, which it does with layers on the CPU.
    ggml_backend_dev_t no_devices[] = {nullptr};
    params.devices = no_devices;
    params.n_gpu_layers = 0;
    params.progress_callback = quiet_progress;
    llama_model_ptr model{llama_model_load_from_file(model_path.c_str(), params)};
    if (!model) return make_error("load embed model (" + model_path.string() + "): null result from llama cpp");
    std::lock_guard lock(m_model_mutex);
    // A load that lost the race frees its copy when it returns, after the
    // lock is released.
    if (!m_model) m_model = std::move(model);
    return {};
}

std::optional<VectorCacheLocation> EmbeddingEngine::vector_cache_location() const {
    std::lock_guard lock(m_location_mutex);
    return m_location;
}

std::optional<std::vector<float>> EmbeddingEngine::embed_text(std::string_view text, EmbedKind kind) const {
    std::lock_guard lock(m_model_mutex);
    if (!m_model) return std::nullopt;
    llama_model* model = m_model.get();
    if (kind == EmbedKind::query)
        for (const auto& [query, vector] : m_recent_queries)
            if (query == text) return vector;

    std::string input(kind == EmbedKind::query ? kQueryPrefix : kPassagePrefix);
    input += text;
    auto tokens = llama_runtime::tokenize_text(model, input);
    if (!tokens || tokens->empty()) return std::nullopt;
    const auto n = static_cast<std::int32_t>(std::min(tokens->size(), kMaxEmbedTokens));

    llama_context_params params = llama_context_default_params();
    params.n_ctx = static_cast<std::uint32_t>(n);
    params.embeddings = true;
    params.pooling_type = LLAMA_POOLING_TYPE_MEAN;
    params.n_threads = llama_runtime::inference_thread_count();
    params.n_threads_batch = params.n_threads;
    llama_context_ptr context{llama_init_from_model(model, params)};
    if (!context) return std::nullopt;

    llama_runtime::Batch batch(n);
    for (std::int32_t i = 0; i < n; ++i)
        if (!llama_runtime::batch_add(batch, (*tokens)[static_cast<std::size_t>(i)], i, /*wants_logits=*/true)) return std::nullopt;
    if (llama_decode(context.get(), batch.raw()) != 0) return std::nullopt;

    const float* pooled = llama_get_embeddings_seq(context.get(), 0);
    if (!pooled) return std::nullopt;
    std::vector<float> vector(pooled, pooled + llama_model_n_embd(model));
    normalise(vector);
    if (kind == EmbedKind::query) {
        if (m_recent_queries.size() == kRememberedQueries) m_recent_queries.erase(m_recent_queries.begin());
        m_recent_queries.emplace_back(std::string(text), vector);
    }
    return vector;
}

EmbeddingEngine& embedding_engine() {
    // Leaked on purpose, like the chat model's slot: the model stays until the
    // process ends, and freeing it at exit would only race llama.cpp's own
    // teardown.
    static auto* engine = new EmbeddingEngine();
    return *engine;
}

}  // namespace quillon::rag
