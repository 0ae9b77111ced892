// Retrieval over the built-in corpus, and over the same corpus repeated ten
// times to show how each step grows with the corpus:
//
//   - building the knowledge index (unscrambling excluded: it is measured on
//     readable documents);
//   - one retrieval with three queries by shared words alone;
//   - one retrieval with three queries by words and vectors: the ranking over
//     given vectors, and the whole call with the three query embeddings of a
//     generated embedding model (384 wide, two layers: the model's own cost
//     is a property of the model, not of retrieval);
//   - the passage vectors read from the cache file, against the full rebuild
//     that embeds every passage.
//
// Each figure is the median of its rounds. The goal is one retrieval on the
// real corpus under 5 ms; the ratios (cache read / rebuild, ×10 / ×1) are the
// figures that do not depend on the machine.
//
// --words-only measures the index build and the retrieval by words alone,
// which takes seconds where the rebuild of the ten-fold corpus's vectors
// takes minutes.
//
// Usage: retrieval_bench [--rounds=N] [--dir=PATH] [--words-only]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "llama_runtime/backend.h"
#include "rag/embedding_engine.h"
#include "rag/knowledge_index.h"
#include "rag/search_words.h"
#include "rag/retrieval.h"
#include "rag/vector_cache.h"
#include "support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon;

constexpr const char* kUsage = "usage: retrieval_bench [--rounds=N] [--dir=PATH] [--words-only]\n";

// What a request about a broken phone hands retrieval: the question as
// typed, the question with the one before it, and the model's rewrite.
const std::vector<std::string> kQueries = {
    "Телефон сломался через месяц после покупки, магазин отказывается вернуть деньги. Что делать?",
    "Купил телефон в интернет-магазине\nТелефон сломался через месяц после покупки, что делать?",
    "возврат технически сложного товара с недостатком, требования к продавцу",
};

struct Options {
    std::uint64_t rounds = 21;
    fs::path dir = fs::temp_directory_path();
    bool words_only = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const auto [name, value] = bench::split_option(argv[i]);
        if (name == "--rounds" && bench::parse_count(value, options.rounds)) continue;
        if (name == "--words-only" && value.empty()) {
            options.words_only = true;
            continue;
        }
        if (name == "--dir" && !value.empty()) {
            options.dir = std::string(value);
            continue;
        }
        return std::nullopt;
    }
    return options;
}

// The median time of fn over rounds, in milliseconds.
double median_ms(std::uint64_t rounds, const std::function<void()>& fn) {
    std::vector<double> times;
    for (std::uint64_t i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::median(times);
}

struct Figures {
    std::size_t passages = 0, terms = 0;
    double index_build = 0, by_words = 0, ranking_with_vectors = 0, with_vectors = 0, cache_read = 0, rebuild = 0;
};

// documents and their search words, in the same order.
Figures measure(const std::vector<std::string>& documents, const std::vector<std::string>& search_words,
                const fs::path& model, const fs::path& dir, std::uint64_t rounds, bool words_only) {
    Figures figures;
    figures.index_build = median_ms(rounds, [&] { (void)rag::build_knowledge_index(documents, search_words); });
    const rag::KnowledgeIndex index = rag::build_knowledge_index(documents, search_words);
    figures.passages = index.passages.size();
    figures.terms = index.idf.size();

    const rag::EmbeddingEngine no_model;
    rag::PassageVectors no_vectors;
    figures.by_words = median_ms(rounds, [&] { (void)rag::retrieve_passages(index, no_model, no_vectors, kQueries); });
    if (words_only) return figures;

    rag::EmbeddingEngine engine;
    const fs::path cache = dir / "embed-vectors.cache";
    if (auto loaded = engine.load_embedding_model(model, cache); !loaded) throw std::runtime_error(loaded.error());
    // The rebuild embeds every passage; fewer rounds keep the run short.
    const std::uint64_t rebuild_rounds = std::max<std::uint64_t>(1, rounds / 7);
    figures.rebuild = median_ms(rebuild_rounds, [&] {
        fs::remove(cache);
        rag::PassageVectors fresh;
        rag::ensure_passage_vectors(index, engine, fresh);
        if (!fresh.current()) throw std::runtime_error("the passages could not be embedded");
    });
    figures.cache_read = median_ms(rounds, [&] {
        rag::PassageVectors fresh;
        rag::ensure_passage_vectors(index, engine, fresh);
        if (!fresh.current()) throw std::runtime_error("the cache file was not read");
    });

    rag::PassageVectors vectors;
    rag::ensure_passage_vectors(index, engine, vectors);
    std::vector<rag::RankingQuery> ranking;
    for (const auto& query : kQueries) ranking.push_back({query, engine.embed_text(query, rag::EmbedKind::query)});
    const auto passage_vectors = vectors.current();
    figures.ranking_with_vectors =
        median_ms(rounds, [&] { (void)rag::rank_passages(index, ranking, passage_vectors.get()); });
    figures.with_vectors = median_ms(rounds, [&] { (void)rag::retrieve_passages(index, engine, vectors, kQueries); });
    return figures;
}

int run(const Options& options) {
    if (auto started = llama_runtime::init_backend(); !started) throw std::runtime_error(started.error());
    bench::WorkDir work(options.dir);
    const fs::path model = work.path() / "embed.gguf";
    testing::TinyModelOptions model_options;
    model_options.n_embd = 384;
    model_options.n_head = 6;
    model_options.n_ff = 1536;
    if (auto written = testing::write_tiny_chat_model(model, model_options); !written)
        throw std::runtime_error(written.error());

    const std::vector<std::string> corpus = rag::builtin_documents(), words = rag::builtin_search_words();
    std::vector<std::string> repeated, repeated_words;
    for (int i = 0; i < 10; ++i) {
        repeated.insert(repeated.end(), corpus.begin(), corpus.end());
        repeated_words.insert(repeated_words.end(), words.begin(), words.end());
    }

    fs::create_directories(work.path() / "x1");
    fs::create_directories(work.path() / "x10");
    const Figures one = measure(corpus, words, model, work.path() / "x1", options.rounds, options.words_only);
    const Figures ten =
        measure(repeated, repeated_words, model, work.path() / "x10", options.rounds, options.words_only);

    std::printf("Retrieval over the built-in corpus (x1) and the corpus repeated ten times (x10);\n"
                "medians of %llu rounds (the rebuild: %llu), in milliseconds.\n\n",
                static_cast<unsigned long long>(options.rounds),
                static_cast<unsigned long long>(std::max<std::uint64_t>(1, options.rounds / 7)));
    std::printf("%-44s %10s %10s %8s\n", "", "x1", "x10", "x10/x1");
    std::printf("%-44s %10zu %10zu\n", "passages", one.passages, ten.passages);
    std::printf("%-44s %10zu %10zu\n", "distinct terms", one.terms, ten.terms);
    const auto row = [](const char* name, double a, double b) {
        std::printf("%-44s %10.3f %10.3f %8.2f\n", name, a, b, b / a);
    };
    row("index build", one.index_build, ten.index_build);
    row("retrieval, 3 queries, words only", one.by_words, ten.by_words);
    if (options.words_only) {
        std::printf("\ngoal: one retrieval on the real corpus under 5 ms: by words %.3f ms (%s)\n", one.by_words,
                    one.by_words < 5.0 ? "met" : "NOT met");
        return 0;
    }
    row("ranking, 3 queries, words and vectors", one.ranking_with_vectors, ten.ranking_with_vectors);
    row("retrieval, 3 queries incl. query embeddings", one.with_vectors, ten.with_vectors);
    row("passage vectors from the cache file", one.cache_read, ten.cache_read);
    row("passage vectors rebuilt (every passage)", one.rebuild, ten.rebuild);
    std::printf("\ncache read / rebuild: x1 %.4f, x10 %.4f\n", one.cache_read / one.rebuild,
                ten.cache_read / ten.rebuild);
    const auto verdict = [](double ms) { return ms < 5.0 ? "met" : "NOT met"; };
    std::printf("goal: one retrieval on the real corpus under 5 ms: by words %.3f ms (%s), ranking with vectors "
                "%.3f ms (%s);\nthe three query embeddings add %.3f ms of the embedding model's own time\n",
                one.by_words, verdict(one.by_words), one.ranking_with_vectors, verdict(one.ranking_with_vectors),
                one.with_vectors - one.ranking_with_vectors);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return quillon::bench::benchmark_main(argc, argv, "retrieval_bench", kUsage, parse_options, run);
}
