/*
 * A state machine reads UTF-8 byte by byte and writes each finished code point out again as UTF-8.
 * The members carry an unfinished sequence from one feed to the next, so a split character comes
 * out of the call that brings its last byte. finish belongs after the last feed, or a held tail is
 * lost.
 */
#include "llama_runtime/utf8_stream_decoder.h"

namespace quillon::llama_runtime {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// U+0416 takes the two-byte form: 0x416 >> 6 is 0x10, giving D0, and the low six bits 0x16 give
// 96.
void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

void Utf8StreamDecoder::reset() {
    m_code_point = 0;
    m_bytes_needed = 0;
    m_bytes_seen = 0;
    m_lower = 0x80;
    m_upper = 0xBF;
}

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Zero means no sequence is open, so this byte must be ASCII or a lead byte.
        if (m_bytes_needed == 0) {
            if (byte <= 0x7F) {
                out.push_back(static_cast<char>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                m_bytes_needed = 1;
                m_code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // E0 must not start an overlong form, ED not a surrogate.
                if (byte == 0xE0) m_lower = 0xA0;
                if (byte == 0xED) m_upper = 0x9F;
                m_bytes_needed = 2;
                m_code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 must not start an overlong form, F4 nothing above U+10FFFF.
                if (byte == 0xF0) m_lower = 0x90;
                if (byte == 0xF4) m_upper = 0x8F;
                m_bytes_needed = 3;
                m_code_point = byte & 0x07;
            } else {
                // Stray continuation bytes, C0, C1 and F5 upwards cannot start a character.
                out.append(kReplacement);
            }
            continue;
        }
        if (byte < m_lower || byte > m_upper) {
            // The sequence so far is one malformed unit; this byte starts afresh.
            reset();
            out.append(kReplacement);
            // Reads the byte again as a possible lead. At index 0 the unsigned counter wraps and
            // the loop's increment brings it back to 0; reset has closed the sequence, so the same
            // byte cannot land here twice.
            --i;
            continue;
        }
        // The narrowed range holds for the first continuation byte alone; later ones may be
        // anything from 80 to BF.
        m_lower = 0x80;
        m_upper = 0xBF;
        m_code_point = (m_code_point << 6) | (byte & 0x3F);
        if (++m_bytes_seen < m_bytes_needed) continue;
        append_code_point(out, m_code_point);
        reset();
    }
    return out;
}

std::string Utf8StreamDecoder::finish() {
    if (m_bytes_needed == 0) return {};
    reset();
    return std::string(kReplacement);
}

}  // namespace quillon::llama_runtime
