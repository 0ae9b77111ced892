#pragma once

// The one tokenizer of retrieval: passages and questions both go through it,
// so that their terms compare.

#include <string>
#include <string_view>
#include <vector>

namespace quillon::rag {

// Terms shorter than this many characters (Unicode scalar values) are dropped:
// short words ("и", "на", "the", "г") say little about a topic.
inline constexpr std::size_t kMinimumTermCharacters = 4;

// The terms of text in order, repeats included: the text lower-cased with
// full Unicode case mapping, "ё" folded to "е", cut at every character that is
// neither Alphabetic nor a number (Nd, Nl, No), keeping the pieces of at least
// kMinimumTermCharacters characters. A text of any length: it is taken in
// pieces of 16 MiB cut at ASCII punctuation or white space; only a run of
// 16 MiB with neither may be cut inside a term.
std::vector<std::string> split_terms(std::string_view text);

}  // namespace quillon::rag
