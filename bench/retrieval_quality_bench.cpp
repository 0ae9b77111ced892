// Whether everyday questions find the document that answers them, by words
// alone: each question of bench/everyday_questions.h goes to
// retrieve_passages as the only query, which is what the application asks
// before its embedding model has loaded and when the model's rewrite of the
// question is not there. A question hits at 1 when the first passage comes
// from its document, and at 3 when any of the (at most three) passages does.
//
// It prints hit@1 and hit@3 for each document and over all questions, the
// goal (hit@1 ≥ 0.9, hit@3 ≥ 0.97), and every question whose document is
// not first, with the passages it got; --all lists every question so. The
// same follows for the held-out questions, which the corpus's wording was
// not fitted to.
//
// Usage: retrieval_quality_bench [--all]

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/everyday_questions.h"
#include "rag/embedding_engine.h"
#include "rag/knowledge_index.h"
#include "rag/retrieval.h"
#include "rag/vector_cache.h"

namespace {

using namespace quillon;

constexpr const char* kUsage = "usage: retrieval_quality_bench [--all]\n";
constexpr double kHitAt1Goal = 0.9, kHitAt3Goal = 0.97;

struct Options {
    bool all = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--all") return std::nullopt;
        options.all = true;
    }
    return options;
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// "# Покупка товаров: возврат…" gives "Покупка товаров".
std::string_view document_name(std::string_view document) {
    std::string_view title = first_line(document);
    if (title.starts_with("# ")) title.remove_prefix(2);
    return title.substr(0, title.find(':'));
}

struct Tally {
    std::size_t questions = 0, at_1 = 0, at_3 = 0;
};

double share(std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// What retrieval by words gives, and where each passage comes from.
struct Corpus {
    const rag::KnowledgeIndex& index = rag::knowledge_index();
    const std::vector<std::size_t> passage_documents = rag::builtin_passage_documents();
    const std::vector<std::string> documents = rag::builtin_documents();
    // Retrieval gives texts; the first passage with a text stands for it.
    std::unordered_map<std::string_view, std::size_t> passage_by_text;
    const rag::EmbeddingEngine no_model;
    rag::PassageVectors no_vectors;

    Corpus() {
        for (std::size_t i = 0; i < index.passages.size(); ++i) passage_by_text.emplace(index.passages[i].text, i);
    }
};

// Runs the questions and prints their hits per document and overall, then
// the questions whose document is not first (every question with all).
template <std::size_t N>
void report(Corpus& corpus, const std::array<bench::EverydayQuestion, N>& questions, const char* title, bool all) {
    std::vector<Tally> by_document(corpus.documents.size() + 1);
    Tally overall;
    std::string listing;
    for (const bench::EverydayQuestion& q : questions) {
        const auto answers = [&](std::size_t document) {
            return document == q.document || (q.also_document != 0 && document == q.also_document);
        };
        const std::vector<std::string> found =
            rag::retrieve_passages(corpus.index, corpus.no_model, corpus.no_vectors, {q.question});
        std::vector<std::size_t> found_passages;
        for (const std::string& text : found) found_passages.push_back(corpus.passage_by_text.at(text));
        const bool at_1 = !found_passages.empty() && answers(corpus.passage_documents[found_passages.front()]);
        bool at_3 = false;
        for (std::size_t passage : found_passages) at_3 = at_3 || answers(corpus.passage_documents[passage]);

        for (Tally* tally : {&by_document.at(q.document), &overall}) {
            ++tally->questions;
            tally->at_1 += at_1 ? 1 : 0;
            tally->at_3 += at_3 ? 1 : 0;
        }
        if (at_1 && !all) continue;
        listing += at_1 ? "hit " : at_3 ? "top3" : "MISS";
        listing += " [" + std::to_string(q.document);
        if (q.also_document != 0) listing += "/" + std::to_string(q.also_document);
        listing += "] ";
        listing += q.question;
        listing += '\n';
        if (found_passages.empty()) listing += "        (nothing found)\n";
        for (std::size_t passage : found_passages) {
            listing += "        [" + std::to_string(corpus.passage_documents[passage]) + "] ";
            listing += first_line(corpus.index.passages[passage].text);
            listing += '\n';
        }
    }

    std::printf("%s: %zu questions\n\n", title, overall.questions);
    std::printf("%-4s %9s %7s %7s  %s\n", "doc", "questions", "hit@1", "hit@3", "document");
    for (std::size_t d = 1; d < by_document.size(); ++d) {
        const Tally& t = by_document[d];
        const std::string_view name = document_name(corpus.documents[d - 1]);
        std::printf("%-4zu %9zu %7.3f %7.3f  %.*s\n", d, t.questions, share(t.at_1, t.questions),
                    share(t.at_3, t.questions), static_cast<int>(name.size()), name.data());
    }
    const double hit_1 = share(overall.at_1, overall.questions), hit_3 = share(overall.at_3, overall.questions);
    std::printf("%-4s %9zu %7.3f %7.3f\n\n", "all", overall.questions, hit_1, hit_3);
    std::printf("goal: hit@1 >= %.2f (%s), hit@3 >= %.2f (%s)\n\n", kHitAt1Goal,
                hit_1 >= kHitAt1Goal ? "met" : "NOT met", kHitAt3Goal, hit_3 >= kHitAt3Goal ? "met" : "NOT met");
    std::printf("%s (the expected document in brackets, then each passage found with its document):\n%s\n",
                all ? "every question" : "questions whose document is not first", listing.c_str());
}

int run(const Options& options) {
    std::printf("Everyday questions by words alone (retrieve_passages, the question as the only query): the\n"
                "share whose document gives the first passage (hit@1) or one of the three (hit@3).\n\n");
    Corpus corpus;
    report(corpus, bench::kEverydayQuestions, "The question table", options.all);
    report(corpus, bench::kHeldOutQuestions, "Held-out questions (the corpus is not worded for them)", options.all);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return quillon::bench::benchmark_main(argc, argv, "retrieval_quality_bench", kUsage, parse_options, run);
}
