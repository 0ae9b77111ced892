#pragma once

// DOCX (word/document.xml) and ODT (content.xml) through libzip and libxml2:
// the paragraphs in order, headings by their style (DOCX: a Heading or
// «Заголовок» style or an outline level; ODT: text:h), pages cut where the
// file records a page break (DOCX: a page break or the last rendered one;
// ODT: text:soft-page-break). The XML is unpacked up to kMaxUnpackedBytes.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "rag/document_passages.h"

namespace quillon::attachments {

enum class OfficeFormat { none, docx, odt };

// Which of the two the ZIP archive in bytes is; none for anything else
// (also a damaged archive).
OfficeFormat office_format(std::string_view bytes);

// The pages of the archive's text. Errors, in Russian, say why and carry
// the name: damaged, too large unpacked, no text part.
Result<std::vector<rag::PageText>> read_office_document(std::string_view bytes, OfficeFormat format,
                                                        std::string_view name);

}  // namespace quillon::attachments
