#pragma once

// The built-in corpus as a reference a person reads: its documents with their
// sections, a section's text, where a passage comes from, and a search that
// ranks sections as the answers' retrieval does and shows a short excerpt of
// each.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "rag/knowledge_index.h"
#include "rag/unicode_text.h"

namespace quillon::rag {

// Where one passage of the built-in corpus comes from.
struct PassageSource {
    std::size_t document = 0;  // from 1, in the corpus's order
    std::string title;         // the document's title line, without "# "
    std::string heading;       // the section's heading, without "## "; the title for the opening passage
    std::size_t passage = 0;   // its index in knowledge_index()
};

struct ReferenceSection {
    std::string heading;
    std::size_t passage = 0;
};

struct ReferenceDocument {
    std::size_t document = 0;
    std::string title;
    std::vector<ReferenceSection> sections;  // every passage of the document, in order
};

// The documents of the built-in corpus with their sections, in order.
const std::vector<ReferenceDocument>& reference_contents();

// The source of passage; fails with "Раздел справочника не найден: {passage}"
// for an index the corpus does not have.
Result<PassageSource> passage_source(std::size_t passage);

// The Markdown text of passage (it starts with its heading line); fails with
// "Раздел справочника не найден: {passage}".
Result<std::string> reference_passage(std::size_t passage);

// An excerpt of a passage, and where its words that match a query stand.
struct Snippet {
    std::string text;
    // The bytes of text each marked word takes, in order, apart.
    std::vector<WordSpan> marks;
};

struct ReferenceMatch {
    PassageSource source;
    Snippet snippet;  // plain text around the first word that matches
};

inline constexpr std::size_t kReferenceSearchResults = 10;
inline constexpr std::size_t kSnippetCharacters = 200;
inline constexpr std::string_view kEmptyReferenceQuery = "Введите, что искать в справочнике";

// A query is searched by at most its first kMaxReferenceQueryCharacters
// characters (Unicode scalar values) and, of those, its first
// kMaxReferenceQueryWords words (runs between white space): the work of a
// search grows with the length of its words, and a pasted page or a word of
// a million letters would hold the pool for many seconds.
inline constexpr std::size_t kMaxReferenceQueryCharacters = 300;
inline constexpr std::size_t kMaxReferenceQueryWords = 24;
inline constexpr std::string_view kQueryCutAtCharacters = "Запрос длинный: искали по первым 300 знакам.";
inline constexpr std::string_view kQueryCutAtWords = "Запрос длинный: искали по первым 24 словам.";

struct BoundedQuery {
    std::string text;  // the part that is searched
    std::string cut;   // empty, or the sentence that says what was left out
};

// The query within both bounds; its characters are counted before anything
// else is done with it, the words of the part kept.
BoundedQuery bound_reference_query(std::string_view query);

struct ReferenceSearch {
    std::vector<ReferenceMatch> matches;
    std::string cut;  // as in BoundedQuery
};

// Up to kReferenceSearchResults sections for the bounded query, best first,
// ranked as the answers' retrieval ranks passages (by words, and by meaning
// once the embedding model is loaded), without the answers' relevance floor.
// Fails with kEmptyReferenceQuery for a
// blank query.
Result<ReferenceSearch> search_reference(std::string_view query);

// The passage as plain text (Markdown marks, headings and table rules
// dropped, white space collapsed), cut to about max_characters around the
// first word with one of terms; from the beginning when none has one. "…"
// marks a cut. Every word of the excerpt with one of terms is marked.
Snippet passage_snippet(std::string_view passage_text, std::span<const std::string> terms,
                        std::size_t max_characters);

// The terms a search marks in passage: for each of the query's terms
// (query_terms) the one the passage's word score counts for it (the term itself,
// any form of the word, or else its best stand-in there: a term of its root
// or, for a misspelt word, a near spelling), so that an excerpt marks the
// words the section was found by and no other («банк» does not mark
// «банкротом»).
std::vector<std::string> marked_terms(const KnowledgeIndex& index, const Passage& passage,
                                      std::span<const std::string> query_terms);

// The contents of a given corpus, passages numbered from 0 as its index
// numbers them (reference_contents is this over the built-in one).
std::vector<ReferenceDocument> build_reference_contents(std::span<const std::string> documents);

}  // namespace quillon::rag
