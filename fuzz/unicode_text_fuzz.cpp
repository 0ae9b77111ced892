// The Unicode helpers of prompt and query preparation: trimming and
// collapsing are idempotent and keep the text's other characters in order;
// cutting to n characters gives a prefix of min(n, count) characters.

#include "fuzz/fuzz_check.h"
#include "rag/unicode_text.h"

using namespace quillon::rag;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t n = data[0];
    const auto text = quillon::fuzz::as_text(data + 1, size - 1);
    const std::size_t characters = count_characters(text);
    FUZZ_CHECK(characters <= text.size());

    const std::string_view trimmed = trim_white_space(text);
    FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size()));
    FUZZ_CHECK(trim_white_space(trimmed) == trimmed);

    const std::string collapsed = collapse_white_space(text);
    FUZZ_CHECK(collapse_white_space(collapsed) == collapsed);
    FUZZ_CHECK(trim_white_space(collapsed) == collapsed);
    FUZZ_CHECK(collapsed.find("  ") == std::string::npos);
    FUZZ_CHECK(collapse_white_space(trimmed) == collapsed);

    const std::string_view first = first_characters(text, n);
    FUZZ_CHECK(text.substr(0, first.size()) == first);
    FUZZ_CHECK(count_characters(first) == std::min(n, characters));
    return 0;
}
