#pragma once

// The knowledge corpus in units of passages, one per "## " section of a
// document, with each passage's distinct terms (in the order they first occur,
// with their counts) and one rarity weight per term.
// Built once per run, on the first retrieval, and read-only afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillon::rag {

// One distinct term of a passage and how many times the passage holds it
// (a heading's term kHeadingTermWeight times for each time it says it).
struct PassageTerm {
    std::string term;
    std::uint32_t count = 0;
};

struct Passage {
    // The section's lines joined with line feeds, trimmed; it begins with the
    // heading line when the section has one.
    std::string text;
    // Every distinct term of text once, in the order of its first occurrence
    // there, then those only its search words hold (rag/search_words.h),
    // counted with text's: scoring takes the first related term when the
    // query's own term is absent, so the order is part of what a passage says.
    std::vector<PassageTerm> terms;
    // The positions in terms ordered by the terms' bytes, for exact lookup by
    // binary search (a few bytes per term instead of a hash map's nodes).
    std::vector<std::uint32_t> terms_by_spelling;
    // How many terms text holds, repeats included, its heading's weighed
    // (kHeadingTermWeight) and its search words not counted: the passage's
    // length as the word score's length normalisation sees it.
    std::uint32_t length = 0;
    // The position of the document the passage is from, among the index's
    // documents (0 for an index of passages alone).
    std::uint32_t document = 0;
    // Text's terms in the order it says them (its heading's once), each as
    // its position in terms: where a question's words stand together in it.
    std::vector<std::uint32_t> sequence;

    // The entry of exactly this term, or nothing when text does not hold it.
    const PassageTerm* find_term(std::string_view term) const;
    // The first place in terms_by_spelling whose term is not before term in
    // byte order: the terms that begin with term follow from there.
    std::vector<std::uint32_t>::const_iterator spelled_from(std::string_view term) const;
};

// One passage that holds a term, and how many times.
struct Posting {
    std::uint32_t passage = 0;
    std::uint32_t count = 0;
};

struct KnowledgeIndex {
    // Document order, then section order; a passage's position is its index
    // everywhere else in retrieval.
    std::vector<Passage> passages;
    // ln(N / df + 1) for every term of at least one passage, N the number of
    // passages and df the number of passages containing the term.
    std::unordered_map<std::string, float> idf;
    // The mean length of the passages (1 for an empty index).
    float average_length = 1.0f;
    // For every term, the passages that hold it, in passage order: a query
    // is scored by reading the lists of its terms alone, in one pass over
    // memory laid out together, rather than by a lookup in every passage.
    std::unordered_map<std::string, std::vector<Posting>> postings;
    // Every term of the postings once, in byte order: the terms that share a
    // root with a query's term stand together there.
    std::vector<std::string> vocabulary;
};

// The passage texts of one document: a new passage begins at each line that
// starts with "## ", text before the first such line is a passage of its own,
// and passages that are only white space are dropped. A carriage return before
// a line feed is removed with it.
std::vector<std::string> split_into_passages(std::string_view document);

// The first line of text (all of it when it has one): a passage's heading,
// or its document's title line for the text before the first heading; a
// document's title line.
std::string_view first_line(std::string_view text);

// A search word (rag/search_words.h) adds its term to a passage only when at
// most this share of the passages say that term themselves: a word many
// sections say («деньги», «заявление», «налог», «квартира») tells little of
// which one a question is about, and listed beside a few more it would only
// pull those. Of the built-in search words' 6,280 terms it keeps 4,266
// (2,239 distinct) and drops 2,014 (260 distinct).
inline constexpr double kCommonTermShare = 0.05;

// A section's heading names what the section is about in a few words, where
// its text may say a word in passing: a term of a heading line counts as said
// this many times, in its count and in the passage's length (so a heading
// weighs more against the passage's own text, not against other passages of
// the same length). Chosen on the worded everyday questions
// (bench/retrieval_quality_bench): 1, 2, 3 and 4 gave hit@1 0.963, 0.975,
// 0.975 and 0.963 and an unrelated source to 5.0, 5.0, 3.7 and 5.0 % of them.
inline constexpr std::uint32_t kHeadingTermWeight = 3;

// The index of the given documents, in the given order. A passage's first
// line, when it is a Markdown heading («# », «## »), weighs
// kHeadingTermWeight times. search_words, when
// given, holds each document's search words (rag/search_words.h) in the
// same order: a block's words become terms of the passage its key line
// names; a block that names no passage of its document is not used.
KnowledgeIndex build_knowledge_index(std::span<const std::string> documents,
                                     std::span<const std::string> search_words = {});

// The index of passages already cut (a person's document, cut by its own
// rules), one passage per text in the given order, scored like the corpus's
// but with no line taken for a heading;
// search_words, when given, holds the words of each passage in the same order.
KnowledgeIndex build_passage_index(std::span<const std::string> passage_texts,
                                   std::span<const std::string> search_words = {});

// The index of the built-in corpus, built on the first call; concurrent first
// callers wait for the one build.
const KnowledgeIndex& knowledge_index();

// The built-in documents, readable, in table order.
std::vector<std::string> builtin_documents();

// For each passage of knowledge_index(), the number (from 1) of the built-in
// document it comes from; the index itself does not record it. For those who
// look at the corpus (its tests, the search tool), not for retrieval.
std::vector<std::size_t> builtin_passage_documents();

}  // namespace quillon::rag
