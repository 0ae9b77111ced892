#include "chat/sampler_chain.h"

#include <array>

namespace quillon::chat {

llama_sampler_ptr new_sampler_chain(const llama_model* model, std::optional<std::uint32_t> seed) {
    llama_sampler_chain_params params = llama_sampler_chain_default_params();
    params.no_perf = false;
    llama_sampler_ptr chain(llama_sampler_chain_init(params));
    llama_sampler* raw = chain.get();
    const llama_vocab* vocab = llama_model_get_vocab(model);

    llama_sampler_chain_add(raw, llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 256, 1.1f, 0.0f, 0.0f));

    // DRY penalises continuing any sequence already seen in the whole
    // context. This llama.cpp reads a negative look-back as "disabled", not as
    // "the whole context", so the look-back is the model's training context
    // length, which is what -1 used to stand for.
    std::array<const char*, 1> breakers = {"\n"};
    llama_sampler_chain_add(raw, llama_sampler_init_dry(vocab, 0.8f, 1.75f, 2, llama_model_n_ctx_train(model),
                                                        breakers.data(), breakers.size()));
    if (seed) {
        llama_sampler_chain_add(raw, llama_sampler_init_top_k(40));
        llama_sampler_chain_add(raw, llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(raw, llama_sampler_init_temp(0.7f));
        llama_sampler_chain_add(raw, llama_sampler_init_dist(*seed));
    } else {
        llama_sampler_chain_add(raw, llama_sampler_init_greedy());
    }
    return chain;
}

}  // namespace quillon::chat
