/*
 * Finds fenced template blocks in passages, and the {{label}} fields in a text.
 * find_document_templates turns the blocks it accepts into records of id, title, body and the
 * positions of their document and passage. document_templates runs it once over the knowledge
 * index and keeps the result for the process; template_fields works on its own.
 */
#include "rag/document_templates.h"

#include <algorithm>

#include "rag/knowledge_index.h"
#include "rag/unicode_text.h"

namespace quillon::rag {

namespace {

constexpr std::string_view kOpening = "```template ";
constexpr std::string_view kClosing = "```";

bool valid_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

}  // namespace

std::vector<std::string> template_fields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while ((at = text.find("{{", at)) != std::string_view::npos) {
        const std::size_t end = text.find("}}", at + 2);
        const std::size_t line_end = text.find('\n', at);
        if (end == std::string_view::npos || (line_end != std::string_view::npos && line_end < end)) {
            // A marker must close on its own line. Stepping past these two braces alone lets a
            // complete marker further on still be found.
            at += 2;
            continue;
        }
        const std::string_view label = trim_white_space(text.substr(at + 2, end - at - 2));
        // "{{a{{b}}": the marker is the inner one.
        if (label.find('{') != std::string_view::npos) {
            at += 2;
            continue;
        }
        // A label used twice is listed once, at its first place; a blank one is dropped.
        if (!label.empty() && std::find(fields.begin(), fields.end(), label) == fields.end()) fields.emplace_back(label);
        at = end + 2;
    }
    return fields;
}

std::vector<DocumentTemplate> find_document_templates(std::span<const std::string> passages,
                                                      std::span<const std::size_t> passage_documents) {
    std::vector<DocumentTemplate> templates;
    for (std::size_t p = 0; p < passages.size(); ++p) {
        std::string_view rest = passages[p];
        std::size_t at = 0;
        while ((at = rest.find(kOpening)) != std::string_view::npos) {
            // The opening marker starts a line.
            if (at > 0 && rest[at - 1] != '\n') {
                rest.remove_prefix(at + kOpening.size());
                continue;
            }
            const std::size_t line_end = rest.find('\n', at);
            if (line_end == std::string_view::npos) break;
            const std::string_view heading = rest.substr(at + kOpening.size(), line_end - at - kOpening.size());
            // The first colon divides: "act-2: Sale: car" gives the id "act-2" and the title
            // "Sale: car".
            const std::size_t colon = heading.find(':');
            // Searching from line_end lets the heading's own line feed stand before the closing
            // fence, so an empty body is found too: closing equals line_end and the body's length
            // is 0.
            const std::size_t closing = rest.find(std::string("\n") + std::string(kClosing), line_end);
            // Either lack ends the search of this passage, while a bad id or empty title below
            // drops only that block.
            if (colon == std::string_view::npos || closing == std::string_view::npos) break;
            const std::string_view id = trim_white_space(heading.substr(0, colon));
            const std::string_view title = trim_white_space(heading.substr(colon + 1));
            // The body keeps the line feed of its last line. A passage without an entry in
            // passage_documents gets document 0.
            if (valid_id(id) && !title.empty())
                templates.push_back({std::string(id), std::string(title),
                                     p < passage_documents.size() ? passage_documents[p] : 0, p,
                                     std::string(rest.substr(line_end + 1, closing - line_end))});
            rest.remove_prefix(closing + 1 + kClosing.size());
        }
    }
    return templates;
}

const std::vector<DocumentTemplate>& document_templates() {
    // Built on the first call and kept, so returned references stay valid. texts and documents are
    // matched by passage index and must keep the same order.
    static const std::vector<DocumentTemplate> templates = [] {
        std::vector<std::string> texts;
        for (const Passage& passage : knowledge_index().passages) texts.push_back(passage.text);
        const std::vector<std::size_t> documents = builtin_passage_documents();
        return find_document_templates(texts, documents);
    }();
    return templates;
}

}  // namespace quillon::rag
