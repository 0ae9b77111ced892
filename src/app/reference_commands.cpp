/*
 * Answers the reference view's three commands by calling the rag functions and turning their
 * results into JSON text. Listing cannot fail here, while the passage and search handlers check
 * their argument first and pass an error text on unchanged. Search results also have their marks
 * converted from byte offsets to the units the page counts in.
 */
#include "app/reference_commands.h"

#include <nlohmann/json.hpp>

#include "rag/reference.h"
#include "rag/unicode_text.h"

namespace quillon::app {

namespace {

// Compact output with non-ASCII letters left as UTF-8. The replace handler puts U+FFFD in place of
// invalid bytes, where the default handler would throw.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The marked words of a snippet as the page's script slices them: offsets
// in UTF-16 code units of the snippet's text.
nlohmann::json snippet_marks(const rag::Snippet& snippet) {
    nlohmann::json marks = nlohmann::json::array();
    const std::string_view text = snippet.text;
    // Both run forward together, so each stretch of text is measured once; this needs marks in
    // ascending order without overlap. In "до суда" the mark of bytes 5 to 13 follows 3 units and
    // spans 4, giving start 3 and end 7.
    std::size_t bytes = 0, units = 0;
    for (const rag::WordSpan& mark : snippet.marks) {
        units += rag::utf16_length(text.substr(bytes, mark.start - bytes));
        const std::size_t start = units;
        units += rag::utf16_length(text.substr(mark.start, mark.end - mark.start));
        bytes = mark.end;
        marks.push_back({{"start", start}, {"end", units}});
    }
    return marks;
}

}  // namespace

Result<std::string> handle_list_reference(const CommandArgs&, const runtime::AppHandle&) {
    // Made an array explicitly, so that an empty corpus answers [] and not null.
    nlohmann::json documents = nlohmann::json::array();
    for (const rag::ReferenceDocument& document : rag::reference_contents()) {
        nlohmann::json sections = nlohmann::json::array();
        for (const rag::ReferenceSection& section : document.sections)
            sections.push_back({{"heading", section.heading}, {"passage", section.passage}});
        documents.push_back({{"document", document.document}, {"title", document.title}, {"sections", sections}});
    }
    return json_text(documents);
}

Result<std::string> handle_get_reference_passage(const CommandArgs& args, const runtime::AppHandle&) {
    auto passage = args.required_u32("passage");
    if (!passage) return Error{passage.error()};
    auto text = rag::reference_passage(*passage);
    if (!text) return Error{text.error()};
    return json_text(*text);
}

Result<std::string> handle_search_reference(const CommandArgs& args, const runtime::AppHandle&) {
    auto query = args.required_string("query");
    if (!query) return Error{query.error()};
    auto search = rag::search_reference(*query);
    if (!search) return Error{search.error()};
    nlohmann::json hits = nlohmann::json::array();
    for (const rag::ReferenceMatch& match : search->matches)
        hits.push_back({{"document", match.source.document},
                        {"heading", match.source.heading},
                        {"passage", match.source.passage},
                        {"snippet", match.snippet.text},
                        {"marks", snippet_marks(match.snippet)}});
    nlohmann::json answer = {{"hits", std::move(hits)}, {"cut", nullptr}};
    // An empty cut stays null, so the page never receives an empty string here.
    if (!search->cut.empty()) answer["cut"] = search->cut;
    return json_text(answer);
}

}  // namespace quillon::app
