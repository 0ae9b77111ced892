#pragma once

// The sample documents of the corpus as templates a person fills in. A
// template is a fenced block of a section, opened by a line
//
//     ```template ID: Title
//
// (ID a stable name of lower-case Latin letters, digits and hyphens, Title
// what the person sees) and closed by a line "```". Its blanks are written
// {{Label}}: the label is what the person is asked for, the same label twice
// is one field, and the labels "ФИО", "Дата рождения" and "Адрес" are filled
// from the profile. The block stays readable as Markdown.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::rag {

struct DocumentTemplate {
    std::string id;
    std::string title;
    std::size_t document = 0;  // from 1
    std::size_t passage = 0;   // its section's index in the knowledge index
    std::string text;          // the block's lines, markers included
};

// The distinct labels of text's markers, in order of first appearance. A
// "{{" without a closing "}}" on its line, or an empty label, is no marker.
std::vector<std::string> template_fields(std::string_view text);

// The templates of the given passages; passage_documents gives each
// passage's document number.
std::vector<DocumentTemplate> find_document_templates(std::span<const std::string> passages,
                                                      std::span<const std::size_t> passage_documents);

// The templates of the built-in corpus, found once.
const std::vector<DocumentTemplate>& document_templates();

}  // namespace quillon::rag
