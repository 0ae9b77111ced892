// quillon-knowledge-search: what the built-in corpus gives a question.
//
//   quillon-knowledge-search [--explain] [--without-floor] [--embed-model FILE [--vector-cache FILE]] < questions.txt
//
// Reads one question per line from standard input and prints, for each, the
// heading (first line) of every passage retrieval returns, best first, with
// the number of the document it comes from. Without an embedding model the
// passages are found by shared words alone, as in the application before its
// embedding model has loaded; with one, by words and meaning. The passage
// vectors are computed at start, or read from and kept in --vector-cache.
// --explain adds, under each passage, what each term (stem) of the question
// scored in it: the passage's term that counted for it (the same, a related
// one or a near spelling), its count there, its rarity weight and its part
// of the passage's score, and what words of the question said near each
// other there add. --without-floor shows the best passages that share a
// word with the question, whether or not they would be good enough for an
// answer.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "builtin_texts/builtin_texts.h"
#include "llama_runtime/backend.h"
#include "rag/embedding_engine.h"
#include "rag/knowledge_index.h"
#include "rag/retrieval.h"
#include "rag/vector_cache.h"

namespace {

using namespace quillon;

struct Options {
    bool explain = false;
    bool without_floor = false;
    std::optional<std::string> embed_model;
    std::optional<std::string> vector_cache;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--explain") {
            options.explain = true;
        } else if (arg == "--without-floor") {
            options.without_floor = true;
        } else if ((arg == "--embed-model" || arg == "--vector-cache") && i + 1 < argc) {
            (arg == "--embed-model" ? options.embed_model : options.vector_cache) = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    if (options.vector_cache && !options.embed_model) return std::nullopt;
    return options;
}

// The term scoring of one passage, term by term, as retrieval computes it:
// the term itself (->) or the best of the terms that stand in for it (~>),
// then what neighbouring terms said near each other add.
void explain_term_scores(const rag::KnowledgeIndex& index, const rag::Passage& passage, const std::string& question) {
    const std::vector<std::string> terms = rag::query_terms(question);
    for (std::size_t t = 0; t < terms.size(); ++t) {
        const rag::MatchedTerm matched = rag::matched_term(index, passage, terms, t);
        if (!matched.term) continue;
        std::printf("        %s %s %s x%u, weight %.3f: %.3f\n", terms[t].c_str(), matched.weight == 1.0f ? "->" : "~>",
                    matched.term->term.c_str(), matched.term->count, static_cast<double>(index.idf.at(matched.term->term)),
                    static_cast<double>(matched.score));
    }
    if (const float near = rag::near_terms_score(index, passage, terms); near > 0.0f)
        std::printf("        near terms: %.3f\n", static_cast<double>(near));
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: " << argv[0] << " [--explain] [--without-floor] [--embed-model FILE [--vector-cache FILE]] < questions.txt\n";
        return 2;
    }

    const rag::KnowledgeIndex& index = rag::knowledge_index();
    // Retrieval gives texts; the first passage with a text stands for it.
    const std::vector<std::size_t> documents = rag::builtin_passage_documents();
    std::unordered_map<std::string_view, std::size_t> passage_by_text;
    for (std::size_t i = 0; i < index.passages.size(); ++i) passage_by_text.emplace(index.passages[i].text, i);
    rag::EmbeddingEngine engine;
    rag::PassageVectors vectors;
    if (options->embed_model) {
        if (auto started = llama_runtime::init_backend(); !started) {
            std::cerr << started.error() << '\n';
            return 1;
        }
        const Result<std::filesystem::path> cache =
            options->vector_cache ? Result<std::filesystem::path>(std::filesystem::path(*options->vector_cache))
                                  : Result<std::filesystem::path>(make_error("no vector cache file given"));
        if (auto loaded = engine.load_embedding_model(*options->embed_model, cache); !loaded) {
            std::cerr << loaded.error() << '\n';
            return 1;
        }
        rag::ensure_passage_vectors(index, engine, vectors);
        if (!vectors.current()) std::cerr << "the passages could not be embedded: searching by words alone\n";
    }
    std::cerr << builtin_texts::KNOWLEDGE_DOCUMENTS.size() << " documents, " << index.passages.size() << " passages, "
              << index.idf.size() << " distinct terms\n";

    std::string question;
    while (std::getline(std::cin, question)) {
        std::printf("? %s\n", question.c_str());
        const auto passages = rag::retrieve_passages(index, engine, vectors, {question},
                                                     options->without_floor ? rag::kNoFloor : rag::kAnswerFloor);
        if (passages.empty()) std::printf("  (nothing found)\n");
        for (const std::string& passage : passages) {
            const std::size_t found = passage_by_text.at(passage);
            std::printf("  [%zu] %.*s\n", documents[found], static_cast<int>(rag::first_line(passage).size()),
                        rag::first_line(passage).data());
            if (options->explain) explain_term_scores(index, index.passages[found], question);
        }
    }
    return 0;
}
