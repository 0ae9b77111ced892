#pragma once

// How far apart two spellings are, for the terms a question spells wrong.

#include <string_view>

namespace quillon::rag {

// Whether a and b (UTF-8) differ by at most one edit of one character
// (Unicode scalar value): one inserted, removed or replaced, or two
// neighbours swapped («вайлдберис» / «вайлбдерис»). Ill-formed bytes count
// as one character each.
bool within_one_edit(std::string_view a, std::string_view b);

}  // namespace quillon::rag
