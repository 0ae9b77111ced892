#pragma once

// A prompt as ordered pieces of text, each tokenized with or without
// special-token parsing. Only our ChatML markers are parsed, so that a marker
// typed in a message, or written into a stored conversation, stays plain text
// and cannot open or close a turn.

#include <string>
#include <vector>

namespace quillon::llama_runtime {

enum class SpecialTokens {
    parsed,  // special-token texts such as "<|im_start|>" become their control tokens
    plain,   // every byte is ordinary text
};

struct PromptSegment {
    std::string text;
    SpecialTokens specials;
};

// The segments' texts one after another: the prompt's bytes.
inline std::string join_segments(const std::vector<PromptSegment>& segments) {
    std::string text;
    for (const PromptSegment& segment : segments) text += segment.text;
    return text;
}

}  // namespace quillon::llama_runtime
