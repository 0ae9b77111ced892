/*
 * Turns documents into passages and derives from them the tables word scoring reads: posting
 * lists, vocabulary, rarity weights and mean length. Both public builders end in build_index,
 * whose steps depend on their order: texts are counted first, search words are then admitted by
 * how many texts say them, and postings come last because vocabulary and rarity are read off them.
 * Added search words therefore affect rarity but not the mean length. The built-in corpus goes the
 * same way, once per run.
 */
#include "rag/knowledge_index.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "builtin_texts/builtin_texts.h"
#include "rag/search_words.h"
#include "rag/split_terms.h"
#include "rag/text_lines.h"
#include "rag/unicode_text.h"

namespace quillon::rag {

namespace {

constexpr std::string_view kSectionMarker = "## ";

void emit_if_not_blank(std::vector<std::string>& passages, const std::string& section) {
    const std::string_view trimmed = trim_white_space(section);
    if (!trimmed.empty()) passages.emplace_back(trimmed);
}

// Sorts positions and leaves terms where they are, since sequence and the order of first
// occurrence refer to them. Terms b, a give 1, 0. It has to run again after a term is appended, or
// binary search would miss it.
void sort_by_spelling(Passage& passage) {
    passage.terms_by_spelling.resize(passage.terms.size());
    std::iota(passage.terms_by_spelling.begin(), passage.terms_by_spelling.end(), 0u);
    std::sort(passage.terms_by_spelling.begin(), passage.terms_by_spelling.end(),
              [&](std::uint32_t a, std::uint32_t b) { return passage.terms[a].term < passage.terms[b].term; });
}

// The passage of text. With weigh_heading, a first line that is a Markdown
// heading counts kHeadingTermWeight times, in the terms' counts and in the
// length alike.
Passage make_passage(std::string text, bool weigh_heading) {
    Passage passage{std::move(text), {}, {}, 0};
    // Each term's position in passage.terms while the passage is read; the
    // first occurrence appends it, later ones count.
    std::unordered_map<std::string, std::uint32_t> positions;
    const auto count = [&](std::vector<std::string> terms, std::uint32_t weight) {
        for (std::string& term : terms) {
            // try_emplace copies the term as its key, so moving the term out below leaves the map
            // intact. The size passed is the position the following push_back fills.
            const auto [at, inserted] = positions.try_emplace(term, static_cast<std::uint32_t>(passage.terms.size()));
            if (inserted) passage.terms.push_back({std::move(term), 0});
            passage.terms[at->second].count += weight;
            passage.length += weight;
            // One entry per occurrence, whatever the weight. A heading with terms a, b over text
            // with terms b, c gives counts a 3, b 4, c 1, length 8 and sequence 0, 1, 1, 2.
            passage.sequence.push_back(at->second);
        }
    };
    const std::string_view text_view = passage.text;
    if (weigh_heading && text_view.starts_with('#')) {
        const std::string_view heading = first_line(text_view);
        count(split_terms(heading), kHeadingTermWeight);
        // The heading is a prefix of the text, so the rest starts at its line feed, or is empty
        // when the heading is all there is.
        count(split_terms(text_view.substr(heading.size())), 1);
    } else {
        count(split_terms(text_view), 1);
    }
    sort_by_spelling(passage);
    return passage;
}

// Adds to passage the terms of its search words (people's words for it that
// it does not say) that keep accepts. They count as terms of the passage but
// not in its length: the length normalisation is about what the passage
// says, and a longer list of words people use should not make it read as a
// longer passage.
template <class Keep>
void add_search_terms(Passage& passage, std::vector<std::string> terms, const Keep& keep) {
    const std::size_t own = passage.terms.size();
    // The positions of the terms the text lacks, appended after its own.
    std::unordered_map<std::string, std::uint32_t> added;
    for (std::string& term : terms) {
        if (!keep(term)) continue;
        // Finds only the text's own terms, because terms_by_spelling is not rebuilt until the loop
        // ends; repeats among appended terms are caught by the map instead. The pointer is used up
        // before a later push_back can move the terms.
        if (const PassageTerm* said = passage.find_term(term)) {
            ++passage.terms[static_cast<std::size_t>(said - passage.terms.data())].count;
            continue;
        }
        const auto [at, inserted] = added.try_emplace(term, static_cast<std::uint32_t>(passage.terms.size()));
        if (inserted) passage.terms.push_back({std::move(term), 0});
        ++passage.terms[at->second].count;
    }
    // Higher counts do not change the spelling order; only appended terms do.
    if (passage.terms.size() != own) sort_by_spelling(passage);
}

}  // namespace

std::vector<std::uint32_t>::const_iterator Passage::spelled_from(std::string_view term) const {
    return std::lower_bound(terms_by_spelling.begin(), terms_by_spelling.end(), term,
                            [&](std::uint32_t position, std::string_view wanted) {
                                return std::string_view(terms[position].term) < wanted;
                            });
}

// The pointer leads into terms and is good only until that vector grows or the passage goes away.
const PassageTerm* Passage::find_term(std::string_view term) const {
    const auto at = spelled_from(term);
    if (at == terms_by_spelling.end() || terms[*at].term != term) return nullptr;
    return &terms[*at];
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

std::vector<std::string> split_into_passages(std::string_view document) {
    std::vector<std::string> passages;
    std::string section;
    for (const TextLine& at : text_lines(document)) {
        const std::string_view line = at.of(document);
        // A "### " line does not match the marker, so subsections stay in their section. "intro",
        // "## A", "x", "## B" give three passages: "intro", "## A" with "x", and "## B".
        if (line.starts_with(kSectionMarker) && !trim_white_space(section).empty()) {
            emit_if_not_blank(passages, section);
            section.clear();
        }
        section += line;
        section += '\n';
    }
    // The last section has no following marker to close it.
    emit_if_not_blank(passages, section);
    return passages;
}

namespace {

KnowledgeIndex build_index(std::span<const std::string> passage_texts, std::span<const std::string> search_words,
                           bool weigh_headings) {
    KnowledgeIndex index;
    for (const std::string& text : passage_texts) index.passages.push_back(make_passage(text, weigh_headings));
    if (!search_words.empty()) {
        // How many passages say each term themselves (a passage's own terms
        // are distinct).
        std::unordered_map<std::string, std::uint32_t> saying;
        // Counted in full before any search word is added, so words given to one passage cannot
        // make a term look common for the next.
        for (const Passage& passage : index.passages)
            for (const PassageTerm& entry : passage.terms) ++saying[entry.term];
        // With 200 passages the limit is 10: a term said by 10 is kept, by 11 dropped. With 10
        // passages it is 0.5, so only terms that no passage says get in.
        const double common = kCommonTermShare * static_cast<double>(passage_texts.size());
        const auto specific = [&](const std::string& term) {
            const auto found = saying.find(term);
            return found == saying.end() || static_cast<double>(found->second) <= common;
        };
        for (std::size_t i = 0; i < index.passages.size() && i < search_words.size(); ++i)
            add_search_terms(index.passages[i], split_terms(search_words[i]), specific);
    }

    // Passages are visited in ascending order and their terms are distinct, so each list is sorted
    // by passage and holds a passage once.
    for (std::size_t i = 0; i < index.passages.size(); ++i)
        for (const PassageTerm& entry : index.passages[i].terms)
            index.postings[entry.term].push_back({static_cast<std::uint32_t>(i), entry.count});

    index.vocabulary.reserve(index.postings.size());
    for (const auto& entry : index.postings) index.vocabulary.push_back(entry.first);
    std::sort(index.vocabulary.begin(), index.vocabulary.end());

    const float passage_count = index.passages.empty() ? 1.0f : static_cast<float>(index.passages.size());
    double total_length = 0.0;
    for (const Passage& passage : index.passages) total_length += passage.length;
    // Without passages or terms the mean keeps its default of 1, never zero.
    if (!index.passages.empty() && total_length > 0.0)
        index.average_length = static_cast<float>(total_length / static_cast<double>(index.passages.size()));
    // A term's document frequency is the length of its list.
    index.idf.reserve(index.postings.size());
    // The added 1 keeps the weight above zero even for a term in every passage: of 100 passages, a
    // term in 4 weighs ln 26, about 3.26, and one in all 100 weighs ln 2, about 0.69.
    for (const auto& [term, list] : index.postings)
        index.idf.emplace(term, std::log(passage_count / static_cast<float>(list.size()) + 1.0f));
    return index;
}

}  // namespace

KnowledgeIndex build_knowledge_index(std::span<const std::string> documents,
                                     std::span<const std::string> search_words) {
    std::vector<std::string> texts, words;
    std::vector<std::uint32_t> from;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        std::vector<SearchWordsBlock> blocks;
        if (d < search_words.size()) blocks = parse_search_words(search_words[d]);
        for (std::string& text : split_into_passages(documents[d])) {
            // Every passage gets an entry, empty if no block names it, so that words and texts
            // stay aligned by position.
            std::string& passage_words = words.emplace_back();
            for (const SearchWordsBlock& block : blocks)
                if (block.passage_first_line == first_line(text)) passage_words += block.words;
            texts.push_back(std::move(text));
            from.push_back(static_cast<std::uint32_t>(d));
        }
    }
    KnowledgeIndex index = build_index(texts, words, true);
    // build_index knows nothing of documents; it keeps one passage per text in order, which lets
    // the numbers be filled in here.
    for (std::size_t i = 0; i < index.passages.size(); ++i) index.passages[i].document = from[i];
    return index;
}

KnowledgeIndex build_passage_index(std::span<const std::string> passage_texts,
                                   std::span<const std::string> search_words) {
    return build_index(passage_texts, search_words, false);
}

const KnowledgeIndex& knowledge_index() {
    // A function-local static: its initialisation runs once, and concurrent
    // first callers wait for it.
    static const KnowledgeIndex index = build_knowledge_index(builtin_documents(), builtin_search_words());
    return index;
}

std::vector<std::string> builtin_documents() {
    std::vector<std::string> documents;
    documents.reserve(builtin_texts::KNOWLEDGE_DOCUMENTS.size());
    for (const builtin_texts::BuiltinText& document : builtin_texts::KNOWLEDGE_DOCUMENTS) documents.push_back(unscramble_text(document));
    return documents;
}

// Cuts the documents with the same function as the index, so the positions agree. Documents of 2
// and 3 passages give 1, 1, 2, 2, 2.
std::vector<std::size_t> builtin_passage_documents() {
    std::vector<std::size_t> numbers;
    const std::vector<std::string> documents = builtin_documents();
    for (std::size_t i = 0; i < documents.size(); ++i)
        numbers.resize(numbers.size() + split_into_passages(documents[i]).size(), i + 1);
    return numbers;
}

}  // namespace quillon::rag
