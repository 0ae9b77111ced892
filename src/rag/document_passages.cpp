#include "rag/document_passages.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "rag/knowledge_index.h"
#include "rag/text_lines.h"
#include "rag/retrieval.h"
#include "rag/unicode_text.h"

namespace quillon::rag {

namespace {

constexpr std::size_t kHeadingMaxBytes = 100;

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return line.starts_with(word); });
}

// A clause number: digits, optionally further ".digits", then "." or ")" or a
// space, then something.
bool numbered(std::string_view line) {
    std::size_t at = 0;
    bool digits = false;
    while (at < line.size() && ((line[at] >= '0' && line[at] <= '9') || (digits && line[at] == '.'))) {
        digits = digits || line[at] != '.';
        ++at;
    }
    if (!digits || at >= line.size()) return false;
    if (line[at] == ')') ++at;
    // «12 000 руб.» is a figure, not a clause.
    return at + 1 < line.size() && line[at] == ' ' && !(line[at + 1] >= '0' && line[at + 1] <= '9');
}

// Every letter in capitals, at least three letters.
bool in_capitals(std::string_view line) {
    std::size_t letters = 0;
    for (std::int32_t at = 0, size = static_cast<std::int32_t>(line.size()); at < size;) {
        UChar32 c = 0;
        U8_NEXT(line.data(), at, size, c);
        if (c < 0) return false;
        if (!u_isalpha(c)) continue;
        if (u_islower(c)) return false;
        ++letters;
    }
    return letters >= 3;
}

// Where to cut text of more than max bytes: the last space before max, or
// max itself moved back to the start of a character.
std::size_t cut_point(std::string_view text, std::size_t max) {
    const std::size_t space = text.rfind(' ', max);
    if (space != std::string_view::npos && space > 0) return space;
    std::size_t at = max;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at == 0 ? max : at;
}

// The pieces of one page, each a paragraph or a heading, a paragraph longer
// than the maximum cut at its lines or spaces.
struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool heading = false;
};

std::vector<Piece> pieces_of(const PageText& page, bool marked_headings) {
    const std::string_view text = page.text;
    std::vector<Piece> pieces;
    std::optional<Piece> paragraph;
    const auto close_paragraph = [&] {
        if (paragraph) pieces.push_back(*paragraph);
        paragraph.reset();
    };
    for (const TextLine& line : text_lines(text)) {
        const std::string_view content = line.of(text);
        if (trim_white_space(content).empty()) {
            close_paragraph();
            continue;
        }
        // A line longer than a passage is text, whatever marks it: a
        // heading is carried into its section's later pieces.
        const bool heading =
            content.size() <= kDocumentPassageMaxBytes &&
            (marked_headings ? std::find(page.heading_offsets.begin(), page.heading_offsets.end(), line.begin) !=
                                   page.heading_offsets.end()
                             : looks_like_heading(content));
        if (heading) {
            close_paragraph();
            pieces.push_back({line.begin, line.end, true});
            continue;
        }
        if (paragraph && line.end - paragraph->begin > kDocumentPassageMaxBytes) close_paragraph();
        if (!paragraph) paragraph = Piece{line.begin, line.end, false};
        paragraph->end = line.end;
        // One line longer than the maximum: cut at spaces.
        while (paragraph->end - paragraph->begin > kDocumentPassageMaxBytes) {
            const std::string_view rest = text.substr(paragraph->begin, paragraph->end - paragraph->begin);
            const std::size_t cut = paragraph->begin + cut_point(rest, kDocumentPassageMaxBytes);
            pieces.push_back({paragraph->begin, cut, false});
            paragraph->begin = cut;
        }
    }
    close_paragraph();
    return pieces;
}

}  // namespace

bool looks_like_heading(std::string_view line) {
    line = trim_white_space(line);
    if (line.empty() || line.size() > kHeadingMaxBytes) return false;
    if (line.ends_with(',') || line.ends_with(';') || line.ends_with(':')) return false;
    if (!in_capitals(line) && !numbered(line) &&
        !starts_with_any(line, {"Статья ", "Раздел ", "Глава ", "Пункт ", "СТАТЬЯ ", "РАЗДЕЛ ", "ГЛАВА "}))
        return false;
    // A letter somewhere: a line of figures is a table's row.
    for (std::int32_t at = 0, size = static_cast<std::int32_t>(line.size()); at < size;) {
        UChar32 c = 0;
        U8_NEXT(line.data(), at, size, c);
        if (c >= 0 && u_isalpha(c)) return true;
    }
    return false;
}

std::vector<DocumentPassage> split_document_passages(std::span<const PageText> pages) {
    const bool marked_headings = std::any_of(pages.begin(), pages.end(),
                                             [](const PageText& page) { return !page.heading_offsets.empty(); });
    std::vector<DocumentPassage> passages;
    std::string heading;  // the open section's heading, repeated on its later pieces
    for (std::size_t page_at = 0; page_at < pages.size(); ++page_at) {
        const std::string_view text = pages[page_at].text;
        const auto page_number = static_cast<std::uint32_t>(page_at + 1);
        std::optional<DocumentPassage> open;
        bool open_is_heading_only = false;
        const auto close = [&] {
            if (open && !trim_white_space(text.substr(open->begin, open->end - open->begin)).empty()) {
                const std::string_view body = trim_white_space(text.substr(open->begin, open->end - open->begin));
                open->text += body;
                passages.push_back(std::move(*open));
            }
            open.reset();
        };
        for (const Piece& piece : pieces_of(pages[page_at], marked_headings)) {
            if (piece.heading) {
                const std::string_view line = trim_white_space(text.substr(piece.begin, piece.end - piece.begin));
                // Headings in a row («Раздел 2», «2.1. Цена») are one heading,
                // as long as they fit in a passage.
                if (open && open_is_heading_only && piece.end - open->begin <= kDocumentPassageMaxBytes) {
                    heading += '\n';
                    heading += line;
                    open->end = piece.end;
                    continue;
                }
                close();
                heading = std::string(line);
                open = DocumentPassage{std::string(), page_number, piece.begin, piece.end};
                open_is_heading_only = true;
                continue;
            }
            const std::size_t size = piece.end - piece.begin;
            if (open && !open_is_heading_only &&
                (open->end - open->begin >= kDocumentPassageTargetBytes ||
                 open->end - open->begin + size > kDocumentPassageMaxBytes))
                close();
            if (!open) {
                // A piece that continues a section says which one.
                open = DocumentPassage{heading.empty() ? std::string() : heading + "\n", page_number, piece.begin,
                                       piece.end};
            }
            open->end = piece.end;
            open_is_heading_only = false;
        }
        close();
    }
    return passages;
}

std::vector<std::size_t> best_document_passages(std::span<const DocumentPassage> passages,
                                                std::span<const std::string> queries, std::size_t count,
                                                const KnowledgeIndex* background,
                                                std::span<const std::optional<std::vector<float>>> query_vectors,
                                                const std::vector<std::vector<float>>* passage_vectors) {
    if (passages.empty() || count == 0) return {};
    std::vector<std::string> texts;
    texts.reserve(passages.size());
    for (const DocumentPassage& passage : passages) texts.push_back(passage.text);
    KnowledgeIndex index = build_passage_index(texts);
    if (background) {
        // A document of a few passages says little about which of its words
        // are rare: «договор» is in every passage of a contract, and so is
        // often its subject. Rarity is measured over the corpus and the
        // document together, by the corpus's own formula.
        std::unordered_map<std::string, std::uint32_t> frequency;
        for (const KnowledgeIndex* source : {background, static_cast<const KnowledgeIndex*>(&index)})
            for (const Passage& passage : source->passages)
                for (const PassageTerm& entry : passage.terms) ++frequency[entry.term];
        const auto total = static_cast<float>(background->passages.size() + index.passages.size());
        index.idf.clear();
        for (const auto& [term, df] : frequency) index.idf.emplace(term, std::log(total / static_cast<float>(df) + 1.0f));
    }

    // Vectors that are not one per passage are another version's: unused.
    const bool by_meaning = passage_vectors && passage_vectors->size() == passages.size();
    std::vector<RankingQuery> ranking;
    ranking.reserve(queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q) {
        RankingQuery& query = ranking.emplace_back(RankingQuery{queries[q], std::nullopt});
        if (by_meaning && q < query_vectors.size()) query.vector = query_vectors[q];
    }
    // Every passage that shares a term: a document's own words are few, and
    // its best passage goes into the prompt however weak.
    std::vector<std::size_t> best;
    for (const FusedPassage& fused : rank_passages(index, ranking, by_meaning ? passage_vectors : nullptr, count, kNoFloor))
        best.push_back(fused.passage);
    if (best.empty()) best.push_back(0);
    return best;
}

}  // namespace quillon::rag
