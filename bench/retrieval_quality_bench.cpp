// Whether everyday questions find the document that answers them, by words
// alone: each question of bench/everyday_questions.h goes to
// retrieve_passages as the only query, which is what the application asks
// before its embedding model has loaded and when the model's rewrite of the
// question is not there. A question hits at 1 when the first passage comes
// from its document, and at 3 when any of the (at most three) passages does.
//
// It prints, for each table apart, hit@1 and hit@3 for each document and
// over all questions, the share of questions whose passages include one from
// a document that does not answer them (an unrelated source), the table's
// goal, and every question whose document is not first or that got an
// unrelated source, with the passages it got; --all lists every question so.
// The tables to tune on come first (the worded one and a second written like
// the held-out ones); the held-out tables, which neither the corpus's wording
// nor the scoring was fitted to, follow. --table=NAME runs one table alone
// (worded, second-worded, held-out, second-held-out … eleventh-held-out), so
// that scoring can be tuned without a look at the held-out ones.
//
// Two tables of chat messages off the corpus's subjects (greetings, other
// subjects, everyday words in another sense) follow, one to tune on and one
// held out (off-topic, held-out-off-topic): for them the benchmark counts
// the messages given any passage, each an unrelated source.
//
// --vocab=FILE (a GGUF file with a vocabulary, such as llama.cpp's
// models/ggml-vocab-qwen2.gguf, which tokenizes as the chat models do) adds,
// for each table, the tokens of the passages put into the prompt (joined as
// the prompt joins them) against those of the three best passages without
// the relevance floor, which is what every answer was given before it: the
// prompt evaluation saved.
//
// --without-search-words leaves out the words people use that the corpus's
// passages do not say (content/search-words), to show what they add.
//
// Usage: retrieval_quality_bench [--all] [--table=NAME] [--vocab=FILE] [--without-search-words]

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/eighth_held_out_questions.h"
#include "bench/eleventh_held_out_questions.h"
#include "bench/everyday_questions.h"
#include "bench/fifth_held_out_questions.h"
#include "bench/fourth_held_out_questions.h"
#include "bench/held_out_off_topic_messages.h"
#include "bench/ninth_held_out_questions.h"
#include "bench/off_topic_messages.h"
#include "bench/second_worded_questions.h"
#include "bench/seventh_held_out_questions.h"
#include "bench/sixth_held_out_questions.h"
#include "bench/tenth_held_out_questions.h"
#include "rag/embedding_engine.h"
#include "rag/knowledge_index.h"
#include "rag/retrieval.h"
#include "rag/vector_cache.h"
#include "llama_runtime/model_ops.h"

#include <llama-cpp.h>

namespace {

using namespace quillon;

// What a table is to reach: hit@1 and hit@3 at least, and (for the held-out
// tables) the share of questions with an unrelated source at most.
struct Goal {
    double hit_at_1 = 0.0, hit_at_3 = 0.0;
    std::optional<double> unrelated;
};

constexpr Goal kWordedGoal{0.97, 1.00, std::nullopt};
constexpr Goal kHeldOutGoal{0.92, 0.98, 0.05};

// A table of questions the benchmark can run: its name for --table, its
// questions, the title printed above it and its goal.
struct Table {
    std::string_view name;
    std::span<const bench::EverydayQuestion> questions;
    const char* title;
    Goal goal;
};

// The worded tables come first; the held-out tables, which neither the
// corpus's wording nor the scoring was fitted to, follow.
const std::array kTables = {
    Table{"worded", bench::kEverydayQuestions,
          "The worded table (the corpus is worded for it)",
          kWordedGoal},
    Table{"second-worded", bench::kSecondWordedQuestions,
          "The second table to tune on (written from the headings alone, like the held-out tables, "
          "but for tuning)",
          kHeldOutGoal},
    Table{"held-out", bench::kHeldOutQuestions,
          "Held-out questions, first table (the corpus is not worded for them)",
          kHeldOutGoal},
    Table{"second-held-out", bench::kSecondHeldOutQuestions,
          "Held-out questions, second table (neither the corpus nor the scoring was fitted to them)",
          kHeldOutGoal},
    Table{"third-held-out", bench::kThirdHeldOutQuestions,
          "Held-out questions, third table (written before the stop words and the second document's "
          "rule)",
          kHeldOutGoal},
    Table{"fourth-held-out", bench::kFourthHeldOutQuestions,
          "Held-out questions, fourth table (written from the headings alone, before the search "
          "words were measured)",
          kHeldOutGoal},
    Table{"fifth-held-out", bench::kFifthHeldOutQuestions,
          "Held-out questions, fifth table (written like the fourth, once the search words were "
          "fixed)",
          kHeldOutGoal},
    Table{"sixth-held-out", bench::kSixthHeldOutQuestions,
          "Held-out questions, sixth table (written like the fourth, before the stop words, the "
          "headings' weight and the near spellings were measured)",
          kHeldOutGoal},
    Table{"seventh-held-out", bench::kSeventhHeldOutQuestions,
          "Held-out questions, seventh table (written like the sixth, at the same time, by another "
          "writer)",
          kHeldOutGoal},
    Table{"eighth-held-out", bench::kEighthHeldOutQuestions,
          "Held-out questions, eighth table (written like the fourth, before the documents' "
          "evidence and the cut between digits and letters were measured)",
          kHeldOutGoal},
    Table{"ninth-held-out", bench::kNinthHeldOutQuestions,
          "Held-out questions, ninth table (written like the eighth, at the same time, by another "
          "writer)",
          kHeldOutGoal},
    Table{"tenth-held-out", bench::kTenthHeldOutQuestions,
          "Held-out questions, tenth table (written like the fourth, before the near terms and the limit of "
          "near spellings were measured)",
          kHeldOutGoal},
    Table{"eleventh-held-out", bench::kEleventhHeldOutQuestions,
          "Held-out questions, eleventh table (written like the tenth, at the same time, by another writer)",
          kHeldOutGoal},
};

// Chat messages no section helps to answer: for these, every passage found
// is an unrelated source.
struct OffTopicTable {
    std::string_view name;
    std::span<const char* const> messages;
    const char* title;
};

const std::array kOffTopicTables = {
    OffTopicTable{"off-topic", bench::kOffTopicMessages,
                  "Messages off the corpus's subjects, the table to tune on"},
    OffTopicTable{"held-out-off-topic", bench::kHeldOutOffTopicMessages,
                  "Messages off the corpus's subjects, held out (written with the table to tune on, by another "
                  "writer)"},
};

bool is_table_name(std::string_view name) {
    return std::any_of(kTables.begin(), kTables.end(), [&](const Table& table) { return table.name == name; }) ||
           std::any_of(kOffTopicTables.begin(), kOffTopicTables.end(),
                       [&](const OffTopicTable& table) { return table.name == name; });
}

constexpr const char* kUsage =
    "usage: retrieval_quality_bench [--all] [--table=worded|second-worded|held-out|second-held-out|third-held-out|fourth-held-out|fifth-held-out|sixth-held-out|seventh-held-out|eighth-held-out|ninth-held-out|tenth-held-out|eleventh-held-out|off-topic|held-out-off-topic] [--vocab=FILE] [--without-search-words]\n";

struct Options {
    bool all = false;
    std::string table;  // empty: every table
    std::string vocab;  // empty: no token counts
    bool without_search_words = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const auto [name, value] = bench::split_option(argv[i]);
        if (name == "--all" && value.empty()) {
            options.all = true;
        } else if (name == "--table" && is_table_name(value)) {
            options.table = std::string(value);
        } else if (name == "--without-search-words" && value.empty()) {
            options.without_search_words = true;
        } else if (name == "--vocab" && !value.empty()) {
            options.vocab = std::string(value);
        } else {
            return std::nullopt;
        }
    }
    return options;
}


// "# Покупка товаров: возврат…" gives "Покупка товаров".
std::string_view document_name(std::string_view document) {
    std::string_view title = rag::first_line(document);
    if (title.starts_with("# ")) title.remove_prefix(2);
    return title.substr(0, title.find(':'));
}

struct Tally {
    std::size_t questions = 0, at_1 = 0, at_3 = 0, unrelated = 0, passages = 0;
};

// The tokens of passages joined as the prompt joins them.
std::size_t passage_tokens(const llama_model* vocab, const std::vector<std::string>& passages) {
    std::string joined;
    for (const std::string& passage : passages) {
        if (!joined.empty()) joined += "\n\n---\n\n";
        joined += passage;
    }
    auto tokens = llama_runtime::tokenize_text(vocab, joined, llama_runtime::SpecialTokens::plain);
    return tokens ? tokens->size() : 0;
}

double share(std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// What retrieval by words gives, and where each passage comes from.
struct Corpus {
    // The corpus's index without the search words, when asked for; the
    // program's own otherwise.
    std::optional<rag::KnowledgeIndex> without_search_words;
    const rag::KnowledgeIndex& index;
    const std::vector<std::size_t> passage_documents = rag::builtin_passage_documents();
    const std::vector<std::string> documents = rag::builtin_documents();
    // Retrieval gives texts; the first passage with a text stands for it.
    std::unordered_map<std::string_view, std::size_t> passage_by_text;
    const rag::EmbeddingEngine no_model;
    rag::PassageVectors no_vectors;
    // The vocabulary the passages' tokens are counted with, when given.
    llama_model_ptr vocab;

    explicit Corpus(bool search_words)
        : without_search_words(search_words ? std::nullopt
                                            : std::optional(rag::build_knowledge_index(rag::builtin_documents()))),
          index(without_search_words ? *without_search_words : rag::knowledge_index()) {
        for (std::size_t i = 0; i < index.passages.size(); ++i) passage_by_text.emplace(index.passages[i].text, i);
    }
};

// Runs the questions and prints their hits per document and overall, then
// the questions whose document is not first (every question with all).
void report(Corpus& corpus, std::span<const bench::EverydayQuestion> questions, const char* title, const Goal& goal,
            bool all) {
    std::vector<Tally> by_document(corpus.documents.size() + 1);
    Tally overall;
    std::string listing;
    std::size_t floored_tokens = 0, unfloored_tokens = 0, without_passages = 0;
    for (const bench::EverydayQuestion& q : questions) {
        const auto answers = [&](std::size_t document) {
            return document == q.document || (q.also_document != 0 && document == q.also_document);
        };
        const std::vector<std::string> found =
            rag::retrieve_passages(corpus.index, corpus.no_model, corpus.no_vectors, {q.question});
        without_passages += found.empty() ? 1 : 0;
        if (corpus.vocab) {
            floored_tokens += passage_tokens(corpus.vocab.get(), found);
            unfloored_tokens += passage_tokens(
                corpus.vocab.get(),
                rag::retrieve_passages(corpus.index, corpus.no_model, corpus.no_vectors, {q.question}, rag::kNoFloor));
        }
        std::vector<std::size_t> found_passages;
        for (const std::string& text : found) found_passages.push_back(corpus.passage_by_text.at(text));
        const bool at_1 = !found_passages.empty() && answers(corpus.passage_documents[found_passages.front()]);
        bool at_3 = false, unrelated = false;
        for (std::size_t passage : found_passages) {
            at_3 = at_3 || answers(corpus.passage_documents[passage]);
            unrelated = unrelated || !answers(corpus.passage_documents[passage]);
        }

        for (Tally* tally : {&by_document.at(q.document), &overall}) {
            ++tally->questions;
            tally->at_1 += at_1 ? 1 : 0;
            tally->at_3 += at_3 ? 1 : 0;
            tally->unrelated += unrelated ? 1 : 0;
            tally->passages += found_passages.size();
        }
        if (at_1 && !unrelated && !all) continue;
        listing += at_1 ? (unrelated ? "hit+" : "hit ") : at_3 ? "top3" : "MISS";
        listing += " [" + std::to_string(q.document);
        if (q.also_document != 0) listing += "/" + std::to_string(q.also_document);
        listing += "] ";
        listing += q.question;
        listing += '\n';
        if (found_passages.empty()) listing += "        (nothing found)\n";
        for (std::size_t passage : found_passages) {
            listing += "        [" + std::to_string(corpus.passage_documents[passage]) + "] ";
            listing += rag::first_line(corpus.index.passages[passage].text);
            listing += '\n';
        }
    }

    std::printf("%s: %zu questions\n\n", title, overall.questions);
    std::printf("%-4s %9s %7s %7s %9s %9s  %s\n", "doc", "questions", "hit@1", "hit@3", "unrelated", "passages",
                "document");
    const auto row = [](const char* label, const Tally& t, std::string_view name) {
        std::printf("%-4s %9zu %7.3f %7.3f %9.3f %9.2f  %.*s\n", label, t.questions, share(t.at_1, t.questions),
                    share(t.at_3, t.questions), share(t.unrelated, t.questions),
                    t.questions == 0 ? 0.0 : static_cast<double>(t.passages) / static_cast<double>(t.questions),
                    static_cast<int>(name.size()), name.data());
    };
    for (std::size_t d = 1; d < by_document.size(); ++d)
        row(std::to_string(d).c_str(), by_document[d], document_name(corpus.documents[d - 1]));
    row("all", overall, "");
    const double hit_1 = share(overall.at_1, overall.questions), hit_3 = share(overall.at_3, overall.questions);
    const double unrelated = share(overall.unrelated, overall.questions);
    std::printf("\n(unrelated: the share of questions with a passage from a document that does not answer them;\n"
                "passages: how many passages a question gets on average)\n\n");
    std::printf("goal: hit@1 >= %.2f (%s), hit@3 >= %.2f (%s)", goal.hit_at_1,
                hit_1 >= goal.hit_at_1 ? "met" : "NOT met", goal.hit_at_3, hit_3 >= goal.hit_at_3 ? "met" : "NOT met");
    if (goal.unrelated)
        std::printf(", unrelated <= %.2f (%s)", *goal.unrelated, unrelated <= *goal.unrelated ? "met" : "NOT met");
    std::printf("\n\n");
    std::printf("questions given no passage: %zu\n", without_passages);
    if (corpus.vocab && overall.questions > 0) {
        const double n = static_cast<double>(overall.questions);
        std::printf("passage tokens per question: %.0f with the floor, %.0f as the three best without it; "
                    "saved %.0f (%.0f %%)\n",
                    static_cast<double>(floored_tokens) / n, static_cast<double>(unfloored_tokens) / n,
                    static_cast<double>(unfloored_tokens - floored_tokens) / n,
                    unfloored_tokens == 0 ? 0.0
                                          : 100.0 * static_cast<double>(unfloored_tokens - floored_tokens) /
                                                static_cast<double>(unfloored_tokens));
    }
    std::printf("\n");
    std::printf("%s (hit+: first, with an unrelated source; the expected document in brackets, then each passage\n"
                "found with its document):\n%s\n",
                all ? "every question" : "questions whose document is not first or that got an unrelated source",
                listing.c_str());
}

// Runs the messages and prints how many were given a passage, and each of
// those with what it was given.
void report_off_topic(Corpus& corpus, const OffTopicTable& table) {
    std::size_t given = 0;
    std::string listing;
    for (const char* message : table.messages) {
        const std::vector<std::string> found =
            rag::retrieve_passages(corpus.index, corpus.no_model, corpus.no_vectors, {message});
        if (found.empty()) continue;
        ++given;
        listing += "        ";
        listing += message;
        listing += '\n';
        for (const std::string& text : found) {
            const std::size_t passage = corpus.passage_by_text.at(text);
            listing += "                [" + std::to_string(corpus.passage_documents[passage]) + "] ";
            listing += rag::first_line(text);
            listing += '\n';
        }
    }
    std::printf("%s: %zu messages\n\n", table.title, table.messages.size());
    std::printf("given a passage (each an unrelated source): %zu (%.3f)\n\n%s\n", given,
                share(given, table.messages.size()), listing.c_str());
}

int run(const Options& options) {
    std::printf("Everyday questions by words alone (retrieve_passages, the question as the only query): the\n"
                "share whose document gives the first passage (hit@1) or one of the three (hit@3).\n\n");
    Corpus corpus(!options.without_search_words);
    if (options.without_search_words) std::printf("Without the search words: the passages' own words alone.\n\n");
    if (!options.vocab.empty()) {
        llama_backend_init();
        llama_model_params params = llama_model_default_params();
        params.vocab_only = true;
        corpus.vocab.reset(llama_model_load_from_file(options.vocab.c_str(), params));
        if (!corpus.vocab) {
            std::fprintf(stderr, "retrieval_quality_bench: cannot read the vocabulary of %s\n", options.vocab.c_str());
            return 1;
        }
    }
    for (const Table& table : kTables)
        if (options.table.empty() || options.table == table.name)
            report(corpus, table.questions, table.title, table.goal, options.all);
    for (const OffTopicTable& table : kOffTopicTables)
        if (options.table.empty() || options.table == table.name) report_off_topic(corpus, table);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return quillon::bench::benchmark_main(argc, argv, "retrieval_quality_bench", kUsage, parse_options, run);
}
