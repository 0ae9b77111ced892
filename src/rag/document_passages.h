#pragma once

// A person's own document in units of passages, and the passages that answer
// a question. A document is cut at its headings where it has them, otherwise
// by paragraphs into pieces about the size of the corpus's sections; a
// passage never runs over a page break, so each knows the one page it is on
// and where on that page it stands. Scoring goes through the corpus's own
// term functions (split_terms, word_match_list), so a change to how the
// corpus is searched applies to documents too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::rag {

struct KnowledgeIndex;

// A piece is closed once it holds this many bytes, and never grows past the
// maximum unless one line alone is longer (then it is cut at a space).
inline constexpr std::size_t kDocumentPassageTargetBytes = 1200;
inline constexpr std::size_t kDocumentPassageMaxBytes = 2400;

// One page's text as read, and the byte offsets in it of the lines that are
// headings by the document's own markup (a DOCX heading style, an ODT
// heading). A document without such markup gives none; then lines that look
// like headings are taken as headings (see looks_like_heading).
struct PageText {
    std::string text;
    std::vector<std::size_t> heading_offsets;
    // The text was recognized on an image of the page (OCR).
    bool recognized = false;
};

struct DocumentPassage {
    // What retrieval scores and the prompt shows: the section's heading (when
    // the piece continues a section begun before it), then the piece itself.
    std::string text;
    std::uint32_t page = 1;  // from 1
    // The piece's bytes in its page's text: [begin, end).
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A line set as a heading in a document without heading markup: a short line
// (at most 100 bytes, at least one letter, not ending in a comma, semicolon or
// colon) that is numbered like a clause («1.», «2.3», «Статья 5», «Раздел»,
// «Глава», «Пункт») or written in capitals throughout.
bool looks_like_heading(std::string_view line);

// The passages of a document, in reading order; blank pages give none.
std::vector<DocumentPassage> split_document_passages(std::span<const PageText> pages);

// The positions of the passages that best answer the queries, best first, at
// most count: the queries' word lists over the document's passages merged by
// reciprocal rank fusion. When nothing matches, the first passage (a
// document's beginning says what it is), so a document in the conversation is
// always represented. None only for a document without passages. With a
// background (the corpus), the terms' rarity is measured over it and the
// document together; without, over the document alone.
//
// With the queries' vectors (one per query, absent for a query without one)
// and the passages' vectors (one per passage), a query is also compared by
// meaning, exactly as the corpus is (rank_passages: similar passages are
// admitted, word matches far off in meaning are vetoed).
std::vector<std::size_t> best_document_passages(std::span<const DocumentPassage> passages,
                                                std::span<const std::string> queries, std::size_t count,
                                                const KnowledgeIndex* background = nullptr,
                                                std::span<const std::optional<std::vector<float>>> query_vectors = {},
                                                const std::vector<std::vector<float>>* passage_vectors = nullptr);

}  // namespace quillon::rag
