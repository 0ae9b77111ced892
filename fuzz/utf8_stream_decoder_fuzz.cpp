// The streaming UTF-8 decoder of generated tokens: whatever the bytes and
// however they are cut into pieces, the text is valid UTF-8, the same as for
// the bytes in one piece, and the bytes themselves when they are valid.

#include <string>

#include "llama_runtime/utf8_stream_decoder.h"
#include "fuzz/fuzz_check.h"
#include "storage/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the cuts: a piece ends after each byte whose
    // low bits match it.
    const std::uint8_t cut_mask = data[0];
    const auto bytes = quillon::fuzz::as_text(data + 1, size - 1);

    quillon::llama_runtime::Utf8StreamDecoder whole;
    const std::string at_once = whole.feed(bytes) + whole.finish();

    quillon::llama_runtime::Utf8StreamDecoder pieces;
    std::string in_pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if ((static_cast<std::uint8_t>(bytes[i]) & 7) == (cut_mask & 7) || i + 1 == bytes.size()) {
            in_pieces += pieces.feed(bytes.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    in_pieces += pieces.feed({});
    in_pieces += pieces.finish();

    FUZZ_CHECK(quillon::storage::is_valid_utf8(at_once));
    FUZZ_CHECK(in_pieces == at_once);
    if (quillon::storage::is_valid_utf8(bytes)) FUZZ_CHECK(at_once == bytes);
    return 0;
}
