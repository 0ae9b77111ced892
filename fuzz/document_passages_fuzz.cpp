// Cutting a person's document into passages, its pages the input's pieces
// between form feeds and its marked headings the lines that begin with '#':
// every passage lies inside its page, is not blank, ends with its own piece
// of the page, and is never longer than the maximum plus a carried heading.

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "rag/document_passages.h"
#include "rag/unicode_text.h"

using namespace quillon::rag;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(quillon::fuzz::as_text(data, size));
    std::vector<PageText> pages(1);
    for (char c : input) {
        if (c == '\f') {
            pages.emplace_back();
            continue;
        }
        PageText& page = pages.back();
        if (c == '#' && (page.text.empty() || page.text.back() == '\n')) page.heading_offsets.push_back(page.text.size());
        page.text += c;
    }
    const auto passages = split_document_passages(pages);
    for (const DocumentPassage& passage : passages) {
        FUZZ_CHECK(passage.page >= 1 && passage.page <= pages.size());
        const std::string& text = pages[passage.page - 1].text;
        FUZZ_CHECK(passage.begin <= passage.end && passage.end <= text.size());
        const std::string_view piece = trim_white_space(std::string_view(text).substr(passage.begin, passage.end - passage.begin));
        FUZZ_CHECK(!piece.empty());
        FUZZ_CHECK(std::string_view(passage.text).ends_with(piece));
        FUZZ_CHECK(passage.end - passage.begin <= 2 * kDocumentPassageMaxBytes + 200);
    }
    const std::vector<std::string> queries = {input.substr(0, 64)};
    const auto best = best_document_passages(passages, queries, 2);
    FUZZ_CHECK(best.size() <= 2 && (passages.empty() == best.empty()));
    for (std::size_t at : best) FUZZ_CHECK(at < passages.size());
    return 0;
}
