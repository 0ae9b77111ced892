#pragma once

// A loaded model run outside the application, to see what llama.cpp does
// with it: which device holds each weight a decode uses, the logits of a
// prompt, and a greedy continuation.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <llama.h>

namespace quillon::testing {

// The model's tokens for text (no special-token parsing, nothing added).
std::vector<llama_token> tokenize_plain(const llama_model* model, std::string_view text);

// Decodes prompt once and gives, for every weight tensor the graph reads
// ("blk.0.attn_q.weight", "output.weight", …), the ggml buffer type whose
// memory holds it: a device's ("Vulkan0") or the processor's ("CPU…"), as
// the scheduler sees the tensors while it computes. Empty when the context
// or the decode fails.
std::map<std::string, std::string> weight_devices(llama_model* model, const std::vector<llama_token>& prompt);

// Greedy decoding: the prompt, then `steps` tokens, each the highest logit
// of the one before. logits[i] is the distribution tokens[i] was chosen
// from (logits[0] the prompt's last position). With `fed`, those tokens are
// decoded instead of the chosen ones (tokens still records the choices), so
// that two models can be compared on the very same inputs. Empty on any
// failure.
struct GreedyRun {
    std::vector<llama_token> tokens;
    std::vector<std::vector<float>> logits;
};
GreedyRun greedy_run(llama_model* model, const std::vector<llama_token>& prompt, int steps,
                     const std::vector<llama_token>& fed = {});

}  // namespace quillon::testing
