#pragma once

// Turns the bytes of successive token pieces into text. A token may end in
// the middle of a character (byte-level vocabularies split Cyrillic letters
// and emoji across tokens), so an incomplete sequence is held back until the
// next piece completes it; malformed bytes come out as U+FFFD, one per
// maximal invalid subpart, as the WHATWG decoder does. One decoder lives for
// one whole generation.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::llama_runtime {

class Utf8StreamDecoder {
public:
    // The complete characters that bytes finish, possibly none.
    std::string feed(std::string_view bytes);
    // Ends the stream: an incomplete sequence still held comes out as U+FFFD.
    std::string finish();

private:
    void reset();

    std::uint32_t m_code_point = 0;
    int m_bytes_needed = 0;
    int m_bytes_seen = 0;
    unsigned char m_lower = 0x80;
    unsigned char m_upper = 0xBF;
};

}  // namespace quillon::llama_runtime
