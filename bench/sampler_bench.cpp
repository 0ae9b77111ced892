// The answer's sampler against the same chain over the whole vocabulary, as
// llama_sampler_sample runs it: the time per token of each, on the logits of
// one real answer, and whether every choice is the same. The logits come from
// a model with the real Qwen2 vocabulary (151,936 tokens): a tiny generated
// one by default, or any GGUF file (--model, e.g. the ~3B one the generation
// benchmark makes), decoding the tokens our sampler chose. Both sides then
// replay the recorded logits from a fresh chain with the same seed, in
// alternating rounds; the result is the ratio of their medians.
//
// Usage: sampler_bench [--tokens=N] [--rounds=N] [--dir=PATH] [--model=FILE]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <llama-cpp.h>

#include "bench/bench_support.h"
#include "chat/sampler_chain.h"
#include "llama_runtime/backend.h"
#include "support/qwen2_model.h"

namespace {

using namespace quillon;
namespace fs = std::filesystem;

constexpr const char* kUsage = "usage: sampler_bench [--tokens=N] [--rounds=N] [--dir=PATH] [--model=FILE]\n";
// The recording and both replays take this one seed, so each fresh sampler starts from the same
// random state; separate seeds could make the choices differ for that reason alone.
constexpr std::uint32_t kSeed = 7;

struct Options {
    std::uint64_t tokens = 256, rounds = 7;
    fs::path dir = fs::temp_directory_path();
    std::optional<fs::path> model;
};

// An argument that matches no branch ends the parsing with nullopt, and so does a known name whose
// value is refused: --tokens=abc fails parse_count, then falls through the other tests. When an
// option is repeated, the later value wins.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const auto [name, value] = bench::split_option(argv[i]);
        if (name == "--tokens" && bench::parse_count(value, options.tokens)) continue;
        if (name == "--rounds" && bench::parse_count(value, options.rounds)) continue;
        if (name == "--dir" && !value.empty()) {
            options.dir = std::string(value);
            continue;
        }
        if (name == "--model" && !value.empty()) {
            options.model = fs::path(std::string(value));
            continue;
        }
        return std::nullopt;
    }
    return options;
}

// The logits of each token of an answer our sampler writes after a short
// prompt, one vector per token.
std::vector<std::vector<float>> answer_logits(llama_model* model, std::uint64_t tokens) {
    llama_context_params params = llama_context_default_params();
    // Room for the prompt and the decoded answer tokens: 256 tokens give a context of 320, which
    // leaves the prompt at most 64.
    params.n_ctx = static_cast<std::uint32_t>(tokens) + 64;
    // The whole prompt goes through a single llama_decode call, so a batch has to be able to hold
    // it.
    params.n_batch = params.n_ctx;
    llama_context_ptr context(llama_init_from_model(model, params));
    if (!context) throw std::runtime_error("no context");
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::string prompt = "<|im_start|>user\nКак вернуть деньги за сломанный телефон?<|im_end|>\n<|im_start|>assistant\n";
    // A size in bytes, plus a small margin, is a generous bound, as a token normally covers at
    // least one byte of the prompt.
    std::vector<llama_token> ids(prompt.size() + 8);
    // The last two arguments add no special tokens but parse those written in the text, so
    // <|im_start|> becomes a control token and not ordinary characters. A buffer that is too small
    // gives a negative count, which the check below also catches.
    const int count = llama_tokenize(vocab, prompt.data(), static_cast<int>(prompt.size()), ids.data(),
                                     static_cast<int>(ids.size()), false, true);
    if (count <= 0) throw std::runtime_error("the prompt did not tokenize");
    ids.resize(static_cast<std::size_t>(count));
    if (llama_decode(context.get(), llama_batch_get_one(ids.data(), count)) != 0) throw std::runtime_error("decode");

    const int vocabulary = llama_vocab_n_tokens(vocab);
    chat::AnswerSampler sampler(model, kSeed);
    // One float per vocabulary entry and token: 256 tokens of 151,936 entries take about 156 MB.
    std::vector<std::vector<float>> recorded;
    for (std::uint64_t i = 0; i < tokens; ++i) {
        // Index -1 means the last output, here the position after the newest token. The pointer
        // leads into the context's own buffer, which the next decode reuses, so the values are
        // copied before that.
        const float* logits = llama_get_logits_ith(context.get(), -1);
        recorded.emplace_back(logits, logits + vocabulary);
        llama_token token = sampler.sample(logits);
        sampler.accept(token);
        // The chosen token is fed back to the model, so the next logits follow from the answer so
        // far. The batch only points at token, which must live until the call returns.
        if (llama_decode(context.get(), llama_batch_get_one(&token, 1)) != 0) throw std::runtime_error("decode");
    }
    return recorded;
}

// llama_sampler_sample's way: every token in id order, the choice accepted.
llama_token whole_vocabulary(llama_sampler* chain, const std::vector<float>& logits,
                             std::vector<llama_token_data>& all) {
    all.resize(logits.size());
    // Refilled for each token, because the samplers work on this array in place and may reorder it
    // or change the probabilities.
    for (llama_token id = 0; id < static_cast<llama_token>(logits.size()); ++id) all[id] = {id, logits[id], 0.0f};
    // Nothing is selected yet (-1), and the entries are not declared sorted by logit, since they
    // stand in id order.
    llama_token_data_array array{all.data(), all.size(), -1, false};
    llama_sampler_apply(chain, &array);
    // selected is a position in the array, not a token id, and the two differ once a sampler has
    // sorted the entries. The chain must contain a sampler that chooses, or selected stays -1.
    const llama_token token = array.data[array.selected].id;
    llama_sampler_accept(chain, token);
    return token;
}

// Average over a whole replay: 256 tokens in 12.8 ms give 50 us per token. tokens must not be
// zero.
double microseconds_since(std::chrono::steady_clock::time_point start, std::size_t tokens) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(tokens);
}

int run(const Options& options) {
    if (auto started = llama_runtime::init_backend(); !started) throw std::runtime_error(started.error());
    // Declared before the model, so it is destroyed after the model that may have been loaded from
    // its directory.
    bench::WorkDir work(options.dir);
    fs::path path;
    if (options.model) {
        path = *options.model;
    } else {
        path = work.path() / "qwen2-tiny.gguf";
        if (auto written = testing::write_qwen2_chat_model(path, testing::Qwen2Shape::tiny); !written)
            throw std::runtime_error(written.error());
    }
    llama_model_params model_params = llama_model_default_params();
    // No layers are offloaded to a GPU.
    model_params.n_gpu_layers = 0;
    llama_model_ptr model(llama_model_load_from_file(path.c_str(), model_params));
    if (!model) throw std::runtime_error("cannot load " + path.string());

    const auto logits = answer_logits(model.get(), options.tokens);
    std::vector<double> ours, whole;
    std::size_t differing = 0;
    // Kept across rounds, so that its storage is allocated in the first whole-vocabulary replay
    // and then reused.
    std::vector<llama_token_data> all;
    for (std::uint64_t round = 0; round < options.rounds; ++round) {
        std::vector<llama_token> by_ours, by_whole;
        const auto run_ours = [&] {
            // Built before the clock starts, so construction is not timed, and built anew each
            // round, so no random state or token history carries over.
            chat::AnswerSampler sampler(model.get(), kSeed);
            const auto start = std::chrono::steady_clock::now();
            for (const auto& step : logits) {
                by_ours.push_back(sampler.sample(step.data()));
                sampler.accept(by_ours.back());
            }
            ours.push_back(microseconds_since(start, logits.size()));
        };
        const auto run_whole = [&] {
            const llama_sampler_ptr chain = chat::new_sampler_chain(model.get(), kSeed);
            const auto start = std::chrono::steady_clock::now();
            for (const auto& step : logits) {
                by_whole.push_back(whole_vocabulary(chain.get(), step, all));
                llama_sampler_accept(chain.get(), by_whole.back());
            }
            whole.push_back(microseconds_since(start, logits.size()));
        };
        // With the default 7 rounds, ours goes first in four and the whole vocabulary in three,
        // which spreads effects of order such as warm caches over both sides.
        if (round % 2 == 0) {
            run_ours();
            run_whole();
        } else {
            run_whole();
            run_ours();
        }
        // Both lists hold one choice per recorded step, so they pair up by index; each unequal
        // pair adds 1.
        for (std::size_t i = 0; i < by_ours.size(); ++i) differing += by_ours[i] != by_whole[i];
    }
    const double ours_us = bench::median(ours), whole_us = bench::median(whole);
    std::printf("Sampling %zu tokens of an answer, vocabulary %d, seed %u, medians of %llu rounds:\n",
                logits.size(), llama_vocab_n_tokens(llama_model_get_vocab(model.get())), kSeed,
                static_cast<unsigned long long>(options.rounds));
    std::printf("  the chain over the whole vocabulary  %8.1f us per token\n", whole_us);
    // A ratio below 1 means that the answer's sampler is faster: 50 us against 500 us prints
    // 0.100.
    std::printf("  the answer's sampler                 %8.1f us per token  (%.3f of the whole-vocabulary time)\n",
                ours_us, ours_us / whole_us);
    std::printf("  choices that differ: %zu of %zu\n", differing, logits.size() * options.rounds);
    // A single differing choice in any round makes the result 1, however good the times are.
    return differing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return quillon::bench::benchmark_main(argc, argv, "sampler_bench", kUsage, parse_options, run);
}
