// Our answer path beside llama.cpp's own llama-bench, on the same generated
// model of a small real model's shape. Our side is generate_answer, the very
// function behind a chat request: the question rewrite, retrieval (here from
// the built-in corpus by words), prompt assembly, one decode of the prompt,
// and the sampled tokens sent to the interface as events. The reference is
// llama-bench, built from the same llama.cpp source, with the prompt length
// and the token count our request had and the thread count our contexts use.
//
// The results are the ratios ours / llama-bench of the prompt-processing and
// the token-generation speeds, because the absolute speeds depend on the
// machine. Each round measures both sides, in alternating order, and the
// ratio is the median of the rounds' ratios, so that drift (CPU clocks, other
// load) weighs on both alike. A second table splits our time to the first
// token.
//
// Usage: generation_bench [--repetitions=N] [--max-tokens=N] [--dir=PATH]

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <llama.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "bench/bench_support.h"
#include "app/dispatcher.h"
#include "chat/backend.h"
#include "chat/generation.h"
#include "chat/model_slot.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "models/model_server.h"
#include "rag/retrieval.h"
#include "shell/headless_shell.h"
#include "storage/file_ops.h"
#include "support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon;
using bench::median;
using bench::parse_count;
using bench::run_program;
using bench::WorkDir;
using bench::bench_config;
using Clock = std::chrono::steady_clock;

struct Options {
    unsigned repetitions = 5;
    std::uint32_t max_tokens = 128;  // a random model may end its turn sooner; the count is printed
    std::optional<fs::path> dir;     // where the temporary directory goes; the system's by default
};

constexpr const char* kUsage =
    "usage: generation_bench [--repetitions=N] [--max-tokens=N] [--dir=PATH]\n"
    "  --repetitions  measured rounds of each side, taken in alternating order (default 5)\n"
    "  --max-tokens   token budget of our request; llama-bench generates as many as we did (default 128)\n"
    "  --dir          directory for the generated model of about 750 MB (default: the system's temporary "
    "directory)\n";

// A realistic question of a user; the prompt around it is the application's own.
constexpr const char* kQuestion =
    "Подскажите, пожалуйста, как правильно оформить налоговый вычет за лечение зубов, "
    "если я оплачивал его в прошлом году, и какие документы нужно взять в клинике?";

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const auto [name, value] = bench::split_option(argv[i]);
        std::uint64_t number = 0;
        if (name == "--repetitions" && parse_count(value, number) && number <= 100) {
            options.repetitions = static_cast<unsigned>(number);
        } else if (name == "--max-tokens" && parse_count(value, number) && number <= 4096) {
            options.max_tokens = static_cast<std::uint32_t>(number);
        } else if (name == "--dir" && !value.empty()) {
            options.dir = fs::path(value);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

Result<void> write_text_file(const fs::path& path, std::string_view text) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return storage::file_error("create", path, storage::os_error_text(errno));
    if (auto written = storage::write_all(fd.get(), text); !written) return storage::file_error("write", path, written.error());
    return {};
}

// ---- The reference: llama-bench as a child process ---------------------------

struct ReferenceSpeeds {
    double prompt_tokens_per_second = 0;
    double generation_tokens_per_second = 0;        // after a context of the prompt's length, as ours
    double empty_generation_tokens_per_second = 0;  // from an empty context, for information
};

// The speed of the one test in llama-bench's JSON output with these sizes.
Result<double> find_speed(const nlohmann::json& tests, std::uint32_t prompt, std::uint32_t generated,
                          std::uint32_t depth) {
    for (const auto& test : tests) {
        if (test.at("n_prompt").get<std::uint32_t>() == prompt && test.at("n_gen").get<std::uint32_t>() == generated &&
            test.at("n_depth").get<std::uint32_t>() == depth)
            return test.at("avg_ts").get<double>();
    }
    return make_error("llama-bench output lacks the test n_prompt " + std::to_string(prompt) + ", n_gen " +
                      std::to_string(generated) + ", n_depth " + std::to_string(depth) + ":\n" + tests.dump(2));
}

// One round of llama-bench, one repetition of each test (it warms up by
// itself first). Two runs, because its tests are the cross product of the
// sizes given: the prompt alone (pp), then the tokens generated once a
// context as long as our prompt is filled (tg at that depth), which is what
// our token loop does; attention over that context makes each token markedly
// slower than from an empty one, shown beside it. Each run loads the model
// anew, from the page cache, outside its timings.
Result<ReferenceSpeeds> measure_reference(const fs::path& model, std::uint32_t prompt, std::uint32_t generated,
                                          int threads, const fs::path& log_path) {
    const auto run = [&](std::uint32_t p, std::uint32_t n, const std::string& depths) -> Result<nlohmann::json> {
        auto output = run_program(QUILLON_LLAMA_BENCH,
                                  {"-m", model.string(), "-p", std::to_string(p), "-n", std::to_string(n), "-d", depths,
                                   "-t", std::to_string(threads), "-r", "1", "-o", "json"},
                                  log_path);
        if (!output) return Error{output.error()};
        try {
            return nlohmann::json::parse(*output);
        } catch (const nlohmann::json::exception& error) {
            return make_error(std::string("llama-bench output: ") + error.what());
        }
    };
    auto prompt_run = run(prompt, 0, "0");
    if (!prompt_run) return Error{prompt_run.error()};
    auto generation_run = run(0, generated, "0," + std::to_string(prompt));
    if (!generation_run) return Error{generation_run.error()};

    try {
        auto pp = find_speed(*prompt_run, prompt, 0, 0);
        if (!pp) return Error{pp.error()};
        auto tg = find_speed(*generation_run, 0, generated, prompt);
        if (!tg) return Error{tg.error()};
        auto tg_empty = find_speed(*generation_run, 0, generated, 0);
        if (!tg_empty) return Error{tg_empty.error()};
        return ReferenceSpeeds{*pp, *tg, *tg_empty};
    } catch (const nlohmann::json::exception& error) {
        return make_error(std::string("llama-bench output: ") + error.what());
    }
}

// ---- Our side -------------------------------------------------------------------

// A headless application whose data directory holds the model as the small
// tier's file and settings that choose that tier. Nothing is downloaded, so
// the model server's address is one that is never contacted.
class BenchApp {
public:
    explicit BenchApp(const fs::path& root)
        : m_shell(bench_config(), shell::HeadlessPlaces{root / "data", root / "resources", root / "bin"},
                  app::dispatch_command) {
        m_shell.app().manage(std::make_shared<app::AppState>());
        models::register_model_server(m_shell.app(), "http://127.0.0.1:9/");
    }

    // One greedy answer to the question, with every time of it recorded.
    // Retrieval is the application's own over the built-in corpus; without an
    // embedding model (none is served here) it goes by words, as every
    // request does before the embedding model has loaded.
    Result<chat::GenerationTimings> answer(std::uint32_t max_tokens, std::size_t& query_count) {
        chat::GenerationRequest request;
        request.messages.push_back({"user", kQuestion});
        request.max_tokens = max_tokens;

        chat::GenerationTimings timings;
        chat::GenerationOptions options;
        options.timings = &timings;
        options.retrieve_passages = [&query_count](const std::vector<std::string>& queries) {
            query_count = queries.size();
            return rag::retrieve_passages(queries);
        };
        if (auto text = chat::generate_answer(m_shell.app(), request, options); !text) return Error{text.error()};
        return timings;
    }

private:
    shell::HeadlessShell m_shell;
};

// ---- Report ----------------------------------------------------------------------

double seconds(std::chrono::nanoseconds duration) { return std::chrono::duration<double>(duration).count(); }

void print_speed(const char* label, const std::vector<double>& speeds) {
    const auto [low, high] = std::minmax_element(speeds.begin(), speeds.end());
    std::printf("  %-44s %9.1f t/s   (%.1f .. %.1f)\n", label, median(speeds), *low, *high);
}

// The ratio of each round's two speeds, then their median: the two sides of
// a round run within a minute of each other, so a machine that speeds up or
// slows down between rounds (a shared host, CPU clocks) shifts both alike.
void print_ratio(const char* label, const std::vector<double>& ours, const std::vector<double>& reference) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < reference.size(); ++i) ratios.push_back(ours[i] / reference[i]);
    const double ratio = median(ratios);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %-44s %9.3f       (%.3f .. %.3f)   goal: >= 0.97 (%s)\n", label, ratio, *low, *high,
                ratio >= 0.97 ? "met" : "not met");
}

void print_part(const char* label, const std::vector<double>& parts_ms, double total_ms) {
    const double m = median(parts_ms);
    std::printf("  %-44s %9.1f ms  %5.1f %%\n", label, m, total_ms > 0 ? 100 * m / total_ms : 0.0);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "generation_bench: %s\n", what.c_str());
    return 1;
}

int run(const Options& options) {
    if (auto ready = chat::init_backend(); !ready) return fail(ready.error());

    const WorkDir work_dir(options.dir.value_or(fs::temp_directory_path()));
    const fs::path data_dir = work_dir.path() / "data";
    const fs::path model = data_dir / "models" / "model-s.gguf";
    const fs::path log_path = work_dir.path() / "llama-bench.log";
    fs::create_directories(model.parent_path());
    if (auto written = write_text_file(data_dir / "settings.json", R"({"modelTier":"small"})"); !written)
        return fail(written.error());

    std::printf("Writing the benchmark model to %s ...\n", model.c_str());
    std::fflush(stdout);
    if (auto written = testing::write_large_chat_model(model); !written) return fail(written.error());

    const int threads = llama_context_default_params().n_threads;
    std::printf("Threads: %d (llama.cpp's context default, which our contexts keep), for llama-bench too\n", threads);

    BenchApp app(work_dir.path());
    std::size_t query_count = 0;

    // The first request loads the model; it is shown apart and not counted.
    auto warm = app.answer(options.max_tokens, query_count);
    if (!warm) return fail(warm.error());
    const std::uint32_t prompt = warm->prompt_tokens;
    const std::uint32_t generated = warm->sampled_tokens;
    std::printf("Warm-up request: model load and wait %.2f s, prompt %u tokens, %u of %u tokens sampled, "
                "%zu search queries\n",
                seconds(warm->waiting_for_model), prompt, generated, options.max_tokens, query_count);
    if (prompt == 0 || generated == 0) return fail("the request decoded no prompt or sampled no token");
    std::fflush(stdout);

    std::vector<double> our_prompt_speed, our_generation_speed;
    std::vector<double> reference_prompt_speed, reference_generation_speed, reference_empty_generation_speed;
    std::vector<double> waiting_ms, queries_ms, retrieval_ms, setup_ms, evaluation_ms, rest_ms, first_token_ms;
    for (unsigned i = 0; i < options.repetitions; ++i) {
        // The order flips every round so that drift weighs on both sides alike.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (i % 2 == 0)) {
                auto t = app.answer(options.max_tokens, query_count);
                if (!t) return fail(t.error());
                // Greedy decoding of the same request: any difference means
                // the two sides would no longer measure the same work.
                if (t->prompt_tokens != prompt || t->sampled_tokens != generated)
                    return fail("a repetition had " + std::to_string(t->prompt_tokens) + " prompt and " +
                                std::to_string(t->sampled_tokens) + " sampled tokens, the warm-up " +
                                std::to_string(prompt) + " and " + std::to_string(generated));
                our_prompt_speed.push_back(t->prompt_tokens / seconds(t->prompt_evaluation));
                our_generation_speed.push_back(t->sampled_tokens / seconds(t->token_loop));
                const auto accounted = t->waiting_for_model + t->search_queries + t->retrieval + t->prompt_setup +
                                       t->prompt_evaluation;
                waiting_ms.push_back(1000 * seconds(t->waiting_for_model));
                queries_ms.push_back(1000 * seconds(t->search_queries));
                retrieval_ms.push_back(1000 * seconds(t->retrieval));
                setup_ms.push_back(1000 * seconds(t->prompt_setup));
                evaluation_ms.push_back(1000 * seconds(t->prompt_evaluation));
                rest_ms.push_back(1000 * seconds(t->first_token - accounted));
                first_token_ms.push_back(1000 * seconds(t->first_token));
            } else {
                auto reference = measure_reference(model, prompt, generated, threads, log_path);
                if (!reference) return fail(reference.error());
                reference_prompt_speed.push_back(reference->prompt_tokens_per_second);
                reference_generation_speed.push_back(reference->generation_tokens_per_second);
                reference_empty_generation_speed.push_back(reference->empty_generation_tokens_per_second);
            }
        }
        std::fflush(stdout);
    }

    std::printf("\nPrompt of %u tokens, %u tokens generated, %d threads; median of %u rounds, alternating order\n",
                prompt, generated, threads, options.repetitions);
    print_speed("ours: prompt evaluation", our_prompt_speed);
    print_speed("llama-bench: pp", reference_prompt_speed);
    print_speed("ours: generation (sampled tokens / token loop)", our_generation_speed);
    const std::string tg_label = "llama-bench: tg at depth " + std::to_string(prompt);
    print_speed(tg_label.c_str(), reference_generation_speed);
    print_speed("llama-bench: tg from an empty context (info)", reference_empty_generation_speed);
    std::printf("\n");
    print_ratio("ours / llama-bench, prompt processing", our_prompt_speed, reference_prompt_speed);
    print_ratio("ours / llama-bench, generation", our_generation_speed, reference_generation_speed);

    const double total_ms = median(first_token_ms);
    std::printf("\nOur time to the first token, median of each part (the parts' medians need not add up)\n");
    print_part("waiting for the model (loaded, the lock free)", waiting_ms, total_ms);
    print_part("search queries (the rewrite of the question)", queries_ms, total_ms);
    print_part("retrieval (the built-in corpus, by words)", retrieval_ms, total_ms);
    print_part("prompt set-up", setup_ms, total_ms);
    print_part("prompt evaluation", evaluation_ms, total_ms);
    print_part("the rest (first token sampled and sent)", rest_ms, total_ms);
    print_part("time to the first token", first_token_ms, total_ms);
    std::printf("  search queries made: %zu\n", query_count);

    // The slot keeps the model for the process; free it before its file goes.
    if (auto unloaded = chat::unload_chat_model(); !unloaded) return fail(unloaded.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return quillon::bench::benchmark_main(argc, argv, "generation_bench", kUsage, parse_options, run);
}
