// Retrieval's tokenizer: every term is valid UTF-8, the stem of a word of at
// least four characters (so not empty, and at most that word's length), and a
// term split again is at most one term: a stem holds no separator.

#include "fuzz/fuzz_check.h"
#include "rag/split_terms.h"
#include "rag/unicode_text.h"
#include "storage/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto terms = quillon::rag::split_terms(quillon::fuzz::as_text(data, size));
    for (const std::string& term : terms) {
        FUZZ_CHECK(quillon::storage::is_valid_utf8(term));
        FUZZ_CHECK(!term.empty());
        const auto again = quillon::rag::split_terms(term);
        FUZZ_CHECK(again.size() <= 1);
    }
    return 0;
}
