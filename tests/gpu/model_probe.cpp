#include "gpu/model_probe.h"

#include <algorithm>

#include <ggml-backend.h>
#include <ggml.h>
#include <llama-cpp.h>

namespace quillon::testing {

namespace {

llama_context_ptr probe_context(llama_model* model, ggml_backend_sched_eval_callback callback = nullptr,
                                void* user_data = nullptr) {
    llama_context_params params = llama_context_default_params();
    params.n_ctx = 512;
    params.n_batch = 512;
    params.n_threads = params.n_threads_batch = 4;
    params.cb_eval = callback;
    params.cb_eval_user_data = user_data;
    return llama_context_ptr(llama_init_from_model(model, params));
}

bool decode(llama_context* context, std::vector<llama_token> tokens) {
    return llama_decode(context, llama_batch_get_one(tokens.data(), static_cast<std::int32_t>(tokens.size()))) == 0;
}

// The buffer type names the memory: a device's own ("Vulkan0"), or the
// processor's ("CPU", "CPU_Mapped" for weights read straight from the mapped
// file, which belongs to no device, "CPU_REPACK").
std::string memory_of(const ggml_tensor* tensor) {
    return ggml_backend_buft_name(ggml_backend_buffer_get_type(tensor->buffer));
}

// The scheduler asks, node by node, whether we want its data; the answer is
// always no (so nothing is copied back), and the question is the moment to
// look at the node's inputs.
bool note_weights(ggml_tensor* node, bool ask, void* user_data) {
    if (!ask) return true;
    auto& devices = *static_cast<std::map<std::string, std::string>*>(user_data);
    for (const ggml_tensor* source : node->src) {
        if (!source || !source->buffer) continue;
        if (ggml_backend_buffer_get_usage(source->buffer) != GGML_BACKEND_BUFFER_USAGE_WEIGHTS) continue;
        devices[ggml_get_name(source)] = memory_of(source);
    }
    return false;
}

}  // namespace

std::vector<llama_token> tokenize_plain(const llama_model* model, std::string_view text) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    std::vector<llama_token> tokens(text.size() + 8);
    const std::int32_t count = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                                              static_cast<std::int32_t>(tokens.size()), false, false);
    tokens.resize(std::max(count, 0));
    return tokens;
}

std::map<std::string, std::string> weight_devices(llama_model* model, const std::vector<llama_token>& prompt) {
    std::map<std::string, std::string> devices;
    llama_context_ptr context = probe_context(model, note_weights, &devices);
    if (!context || !decode(context.get(), prompt)) return {};
    return devices;
}

GreedyRun greedy_run(llama_model* model, const std::vector<llama_token>& prompt, int steps,
                     const std::vector<llama_token>& fed) {
    llama_context_ptr context = probe_context(model);
    if (!context || prompt.empty() || !decode(context.get(), prompt)) return {};
    const std::int32_t vocab_size = llama_vocab_n_tokens(llama_model_get_vocab(model));
    GreedyRun run;
    for (int step = 0; step < steps; ++step) {
        const float* logits = llama_get_logits_ith(context.get(), -1);
        if (!logits) return {};
        run.logits.emplace_back(logits, logits + vocab_size);
        const auto best = static_cast<llama_token>(std::max_element(logits, logits + vocab_size) - logits);
        run.tokens.push_back(best);
        const llama_token next = static_cast<std::size_t>(step) < fed.size() ? fed[step] : best;
        if (step + 1 < steps && !decode(context.get(), {next})) return {};
    }
    return run;
}

}  // namespace quillon::testing
