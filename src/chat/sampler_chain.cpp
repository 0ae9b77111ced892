#include "chat/sampler_chain.h"

#include <algorithm>
#include <array>
#include <functional>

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
        llama_sampler_chain_add(raw, llama_sampler_init_top_k(kTopK));
        llama_sampler_chain_add(raw, llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(raw, llama_sampler_init_temp(0.7f));
        llama_sampler_chain_add(raw, llama_sampler_init_dist(*seed));
    } else {
        llama_sampler_chain_add(raw, llama_sampler_init_greedy());
    }
    return chain;
}

AnswerSampler::AnswerSampler(const llama_model* model, std::optional<std::uint32_t> seed)
    : chain_(new_sampler_chain(model, seed)),
      vocabulary_size_(llama_vocab_n_tokens(llama_model_get_vocab(model))),
      accepted_(static_cast<std::size_t>(std::max(vocabulary_size_, 0)), false) {}

llama_token AnswerSampler::sample(const float* logits) {
    const auto vocabulary = static_cast<std::size_t>(vocabulary_size_);
    const std::size_t wanted = static_cast<std::size_t>(kTopK) + distinct_accepted_;
    candidates_.clear();
    if (wanted >= vocabulary) {
        for (llama_token id = 0; id < vocabulary_size_; ++id) candidates_.push_back({id, logits[id], 0.0f});
    } else {
        // The wanted-th best logit, by a min-heap of the best so far: most
        // logits lose to its least at one comparison.
        best_.assign(logits, logits + wanted);
        std::make_heap(best_.begin(), best_.end(), std::greater<>());
        for (std::size_t id = wanted; id < vocabulary; ++id) {
            if (!(logits[id] > best_.front())) continue;
            std::pop_heap(best_.begin(), best_.end(), std::greater<>());
            best_.back() = logits[id];
            std::push_heap(best_.begin(), best_.end(), std::greater<>());
        }
        // Every token at least as good, ties included, in vocabulary order
        // as the chain would see them.
        const float least = best_.front();
        for (llama_token id = 0; id < vocabulary_size_; ++id)
            if (logits[id] >= least) candidates_.push_back({id, logits[id], 0.0f});
    }
    llama_token_data_array array{candidates_.data(), candidates_.size(), -1, false};
    llama_sampler_apply(chain_.get(), &array);
    const llama_token token = array.selected >= 0 && static_cast<std::size_t>(array.selected) < array.size
                                  ? array.data[array.selected].id
                                  : candidates_.front().id;
    accept(token);
    return token;
}

void AnswerSampler::accept(llama_token token) {
    llama_sampler_accept(chain_.get(), token);
    if (token >= 0 && token < vocabulary_size_ && !accepted_[static_cast<std::size_t>(token)]) {
        accepted_[static_cast<std::size_t>(token)] = true;
        ++distinct_accepted_;
    }
}

}  // namespace quillon::chat
