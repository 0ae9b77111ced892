/*
 * Scans for line feeds once and records byte offsets, so each result must be read against the same
 * text.
 */
#include "rag/text_lines.h"

namespace quillon::rag {

std::vector<TextLine> text_lines(std::string_view text) {
    std::vector<TextLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) feed = text.size();
        std::size_t end = feed;
        // Without end > start, a leading line feed would read before the text; "a\r\n\nb" gives
        // {0, 1}, {3, 3}, {4, 5}.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back({start, end});
        start = feed + 1;
    }
    return lines;
}

}  // namespace quillon::rag
