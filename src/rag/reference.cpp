/*
 * Gives a reader the built-in corpus as a table of contents, single passages and search results. A
 * passage number ties these together: the contents are numbered in one run over all documents, and
 * that number also indexes the passages of knowledge_index(), so both must split the corpus alike.
 * A search bounds the query, ranks passages with retrieval, looks up the source of each one and
 * cuts an excerpt around the first matching word. The contents are built on first use and then
 * shared.
 */
#include "rag/reference.h"

#include <algorithm>

#include "rag/retrieval.h"
#include "rag/split_terms.h"
#include "rag/unicode_text.h"

namespace quillon::rag {

namespace {

// The prefix is dropped only where it is present, so a first line without it is kept whole as the
// title.
std::string without_prefix(std::string_view line, std::string_view prefix) {
    if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
    return std::string(trim_white_space(line));
}

std::string unknown_section(std::size_t passage) {
    return "Раздел справочника не найден: " + std::to_string(passage);
}

// Markdown marks a reader of an excerpt does not need.
std::string plain_text(std::string_view markdown) {
    std::string text;
    text.reserve(markdown.size());
    bool line_start = true;
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        const char c = markdown[i];
        if (line_start && (c == '#' || c == '>' || c == '-' || c == '|')) {
            // Headings, quotes, list marks and table rows lose their marks.
            while (i < markdown.size() && (markdown[i] == '#' || markdown[i] == '>' || markdown[i] == '-' ||
                                           markdown[i] == '|' || markdown[i] == ' '))
                ++i;
            // The loop's own ++i follows, so step back to keep the character after the marks.
            // After a rule such as "---" that character is the line break, which must be seen to
            // set line_start again.
            --i;
            line_start = false;
            continue;
        }
        line_start = c == '\n';
        // A space, not nothing, takes the mark's place so that table cells stay apart: "a|b" gives
        // two words. Surplus spaces are collapsed at the end.
        if (c == '*' || c == '_' || c == '`' || c == '|') {
            text += ' ';
            continue;
        }
        text += c;
    }
    return collapse_white_space(text);
}

// Whether word holds one of terms.
bool has_term(std::string_view word, std::span<const std::string> terms) {
    // The word goes through split_terms because terms hold that function's output; comparing the
    // raw spelling would miss matches.
    for (const std::string& word_term : split_terms(word))
        if (std::find(terms.begin(), terms.end(), word_term) != terms.end()) return true;
    return false;
}

// The start of the character that holds byte offset.
std::size_t character_start(std::string_view text, std::size_t offset) {
    while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
    return offset;
}

}  // namespace

std::vector<ReferenceDocument> build_reference_contents(std::span<const std::string> documents) {
    std::vector<ReferenceDocument> contents;
    // Declared outside the loop so numbering runs on across documents: with three sections and
    // then two, the second document gets passages 3 and 4.
    std::size_t passage = 0;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        ReferenceDocument document{d + 1, without_prefix(first_line(documents[d]), "# "), {}};
        for (const std::string& text : split_into_passages(documents[d])) {
            const std::string_view line = first_line(text);
            std::string heading = line.starts_with("## ") ? without_prefix(line, "## ") : document.title;
            document.sections.push_back({std::move(heading), passage++});
        }
        contents.push_back(std::move(document));
    }
    return contents;
}

const std::vector<ReferenceDocument>& reference_contents() {
    static const std::vector<ReferenceDocument> contents = build_reference_contents(builtin_documents());
    return contents;
}

Result<PassageSource> passage_source(std::size_t passage) {
    for (const ReferenceDocument& document : reference_contents()) {
        for (const ReferenceSection& section : document.sections)
            if (section.passage == passage) return PassageSource{document.document, document.title, section.heading, passage};
    }
    return make_error(unknown_section(passage));
}

Result<std::string> reference_passage(std::size_t passage) {
    const KnowledgeIndex& index = knowledge_index();
    // The index is unsigned, so the upper bound is the only check needed.
    if (passage >= index.passages.size()) return make_error(unknown_section(passage));
    return index.passages[passage].text;
}

Snippet passage_snippet(std::string_view passage_text, std::span<const std::string> terms,
                        std::size_t max_characters) {
    // The heading is shown beside the excerpt already.
    std::string_view body = passage_text;
    if (body.starts_with("#")) {
        const auto line_end = body.find('\n');
        body = line_end == std::string_view::npos ? std::string_view{} : body.substr(line_end + 1);
    }
    const std::string text = plain_text(body);
    std::size_t start = 0;
    const std::vector<WordSpan> words = word_spans(text);
    const auto match = std::find_if(words.begin(), words.end(), [&](const WordSpan& word) {
        return has_term(std::string_view(text).substr(word.start, word.end - word.start), terms);
    });
    if (match != words.end()) {
        // A little of what comes before the word, from a word's start.
        const std::size_t lead = max_characters / 4;
        std::size_t back = match->start;
        for (std::size_t characters = 0; back > 0 && characters < lead; ++characters)
            back = character_start(text, back - 1);
        // From the next word's start, unless back is at one.
        if (back > 0 && text[back - 1] != ' ') {
            // In "the great siege began" with a lead of 8 and a match on "siege" (byte 10), back
            // lands on byte 2, inside "the"; the space at 3 moves it to "great" at 4. With no
            // space before the match, the excerpt starts at the match itself.
            const auto space = text.find(' ', back);
            back = space != std::string::npos && space < match->start ? space + 1 : match->start;
        }
        start = back;
    }
    const std::string_view rest = std::string_view(text).substr(start);
    std::string_view cut = first_characters(rest, max_characters);
    // A cut text ends at a word's end when one is near.
    if (cut.size() < rest.size()) {
        const auto space = cut.rfind(' ');
        // A space in the first half is ignored, since cutting there would lose most of the
        // excerpt; a long last word is then split instead.
        if (space != std::string_view::npos && space > cut.size() / 2) cut = cut.substr(0, space);
    }
    Snippet snippet;
    snippet.text = start > 0 ? "…" : "";
    snippet.text += cut;
    if (cut.size() < rest.size()) snippet.text += "…";
    // Words are found anew because the earlier spans are offsets into text, whereas marks must fit
    // snippet.text, with its leading "…" and shortened end.
    for (const WordSpan& word : word_spans(snippet.text))
        if (has_term(std::string_view(snippet.text).substr(word.start, word.end - word.start), terms))
            snippet.marks.push_back(word);
    return snippet;
}

std::vector<std::string> marked_terms(const KnowledgeIndex& index, const Passage& passage,
                                      std::span<const std::string> query_terms) {
    std::vector<std::string> marked;
    for (std::size_t at = 0; at < query_terms.size(); ++at)
        if (const MatchedTerm matched = matched_term(index, passage, query_terms, at); matched.term != nullptr)
            marked.push_back(matched.term->term);
    return marked;
}

BoundedQuery bound_reference_query(std::string_view query) {
    BoundedQuery bounded;
    // Characters: every byte that does not continue a UTF-8 sequence starts one.
    std::size_t characters = 0;
    std::size_t end = 0;
    for (; end < query.size(); ++end) {
        if ((static_cast<unsigned char>(query[end]) & 0xC0) == 0x80) continue;
        // Stops on the first byte of the character past the limit, so no UTF-8 sequence is split.
        // A query of exactly the limit runs to its end and is not reported as cut.
        if (characters == kMaxReferenceQueryCharacters) break;
        ++characters;
    }
    if (end < query.size()) bounded.cut = kQueryCutAtCharacters;
    query = query.substr(0, end);

    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t words = 0;
    for (std::size_t at = 0; at < query.size();) {
        while (at < query.size() && is_space(query[at])) ++at;
        if (at == query.size()) break;
        // Checked only once another word has been found, so white space after the last allowed
        // word does not count as a cut. When both bounds apply, this sentence replaces the one
        // about characters.
        if (words == kMaxReferenceQueryWords) {
            query = query.substr(0, at);
            bounded.cut = kQueryCutAtWords;
            break;
        }
        ++words;
        while (at < query.size() && !is_space(query[at])) ++at;
    }
    bounded.text = std::string(query);
    return bounded;
}

Result<ReferenceSearch> search_reference(std::string_view query) {
    BoundedQuery bounded = bound_reference_query(query);
    // Tested after bounding: a query whose kept part is all white space fails even if words follow
    // beyond the limit.
    if (trim_white_space(bounded.text).empty()) return make_error(std::string(kEmptyReferenceQuery));
    const KnowledgeIndex& index = knowledge_index();
    // Only cut is moved out; bounded.text is still needed below.
    ReferenceSearch search{{}, std::move(bounded.cut)};
    const std::vector<std::string> terms = query_terms(bounded.text);
    // Every section that shares a term is listed, best first: the answers'
    // floor is for what a model is given, not for what a person may read.
    for (std::size_t passage : retrieve_passage_indices({bounded.text}, kReferenceSearchResults, kNoFloor)) {
        auto source = passage_source(passage);
        if (!source) continue;
        const Passage& found = index.passages[passage];
        // A passage found by meaning alone may have no marked terms; its excerpt then starts at
        // the beginning and has no marks.
        search.matches.push_back(
            {std::move(*source),
             passage_snippet(found.text, marked_terms(index, found, terms), kSnippetCharacters)});
    }
    return search;
}

}  // namespace quillon::rag
