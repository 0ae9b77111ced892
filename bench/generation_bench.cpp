// Our answer path beside llama.cpp's own llama-bench, on the same model: a
// generated one of a small real model's shape by default, the generated qwen2
// model of the ~3B shape with the real Qwen2 tokenizer (--shape=3b, quantized
// to Q4_K_M and kept in --dir), or any GGUF file (--model). Our side is
// generate_answer, the very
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
// load) weighs on both alike. llama-bench is measured twice: with our thread
// count, for the ratios, and with its best thread count on the cores this
// process may use, which is what the machine could give. A second table
// splits our time to the first token, and a third gives it for everyday
// questions of each topic, a first question and then another one of the same
// topic, split into the question rewrite, retrieval and prompt evaluation.
//
// Usage: generation_bench [--repetitions=N] [--max-tokens=N] [--dir=PATH] [--model=FILE | --shape=3b]
//                         [--question-rounds=N] [--best-threads=N] [--send-rounds=N]
//
// --send-rounds adds how soon an answer starts when Send comes while another
// question's answer is being prepared (its prompt half read, as when the
// person changed the question after the pause): the time from the request to
// its taking the model, which the preparation gives up within one
// micro-batch.

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <llama.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/model_server.h"
#include "app/services.h"
#include "app_state/app_state.h"
#include "bench/bench_support.h"
#include "bench/made_models.h"
#include "chat/generation.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "llama_runtime/backend.h"
#include "llama_runtime/compute_backends.h"
#include "llama_runtime/inference_threads.h"
#include "llama_runtime/model_slot.h"
#include "models/status_report.h"
#include "rag/retrieval.h"
#include "storage/file_ops.h"
#include "support/headless_shell.h"
#include "support/qwen2_model.h"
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
    std::optional<fs::path> model;   // a GGUF file to run instead of a generated model
    std::optional<testing::Qwen2Shape> shape;  // the generated qwen2 model of this shape, cached in dir
    unsigned question_rounds = 1;    // rounds of the everyday questions' table; 0 leaves it out
    std::optional<int> best_threads; // llama-bench's best thread count, found by a short run if not given
    unsigned send_rounds = 0;        // rounds of Send during a preparation; 0 leaves them out
    unsigned long_kb = 0;            // the pasted contract's kilobytes; 0 leaves it out
    unsigned busy_rounds = 0;        // rounds of generation with a core held by another program; 0: none
};

constexpr const char* kUsage =
    "usage: generation_bench [--repetitions=N] [--max-tokens=N] [--dir=PATH] [--model=FILE | --shape=3b]\n"
    "                        [--question-rounds=N] [--best-threads=N] [--send-rounds=N] [--long-kb=N]\n"
    "                        [--busy-rounds=N]\n"
    "  --repetitions      measured rounds of each side, taken in alternating order (default 5)\n"
    "  --max-tokens       token budget of our request; llama-bench generates as many as we did (default 128)\n"
    "  --dir              directory for the generated model of about 750 MB and, with --shape, where the\n"
    "                     made model is kept for later runs (default: the system's temporary directory)\n"
    "  --model            any GGUF chat model instead of the generated one\n"
    "  --shape            3b (or 7b, tiny): the generated qwen2 model of that shape with the Qwen2\n"
    "                     tokenizer, quantized to Q4_K_M with llama-quantize; made once, then reused\n"
    "  --question-rounds  rounds of the table of everyday questions (default 1; 0 leaves it out)\n"
    "  --best-threads     llama-bench's best thread count (default: the best pp512 of 4, 8, 12 and\n"
    "                     all cores this process may use)\n"
    "  --send-rounds      rounds of Send during a preparation (default 0: left out)\n"
    "  --long-kb          a pasted contract of N kilobytes asked once, beside llama-bench reading a prompt\n"
    "                     of the same token count (default 0: left out)\n"
    "  --busy-rounds      rounds of our generation on an idle machine and with the last usable core held\n"
    "                     by another program, beside llama-bench on all cores but that one (default 0)\n";

// A realistic question of a user; the prompt around it is the application's own.
// It is asked with no topic, as in the default assistant.
constexpr const char* kQuestion =
    "Подскажите, пожалуйста, как правильно оформить налоговый вычет за лечение зубов, "
    "если я оплачивал его в прошлом году, и какие документы нужно взять в клинике?";

// Everyday questions, as people type them, two per topic: the first one asked
// in a fresh process state, the second right after it with the same topic.
struct TopicQuestions {
    const char* topic;  // the assistantId; empty for the default assistant
    const char* first;
    const char* second;
};
constexpr TopicQuestions kEverydayQuestions[] = {
    {"", "Купил телефон две недели назад, он перестал заряжаться. Что делать?",
     "Магазин не хочет принимать товар без чека, это законно?"},
    {"tax", "Как вернуть часть денег за лечение зубов?", "Какие документы нужны для вычета за обучение ребёнка?"},
    {"finance", "Мошенники списали деньги с карты, что делать?", "Можно ли досрочно погасить кредит без комиссии?"},
    {"gov", "Потерял паспорт, что делать?", "Как оформить загранпаспорт через Госуслуги?"},
    {"", "Сосед сверху затопил квартиру, как получить компенсацию?",
     "Сделали плохой ремонт в квартире, как вернуть деньги?"},
};

// A cores count this process may run on (taskset narrows it).
int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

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
        } else if (name == "--model" && !value.empty() && !options.shape) {
            options.model = fs::path(value);
        } else if (name == "--shape" && testing::parse_qwen2_shape(value) && !options.model) {
            options.shape = testing::parse_qwen2_shape(value);
        } else if (name == "--question-rounds" && (value == "0" || (parse_count(value, number) && number <= 100))) {
            options.question_rounds = value == "0" ? 0 : static_cast<unsigned>(number);
        } else if (name == "--long-kb" && parse_count(value, number) && number <= 200) {
            options.long_kb = static_cast<unsigned>(number);
        } else if (name == "--busy-rounds" && parse_count(value, number) && number <= 100) {
            options.busy_rounds = static_cast<unsigned>(number);
        } else if (name == "--send-rounds" && parse_count(value, number) && number <= 100) {
            options.send_rounds = static_cast<unsigned>(number);
        } else if (name == "--best-threads" && parse_count(value, number) && number <= 1024) {
            options.best_threads = static_cast<int>(number);
        } else {
            return std::nullopt;
        }
    }
    return options;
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

// llama-bench's JSON tests for one run on model: -p prompts, -n generated,
// -d depths and -t threads (each a comma-separated list), one repetition.
Result<nlohmann::json> run_llama_bench(const fs::path& model, const std::string& prompts, const std::string& generated,
                                       const std::string& depths, const std::string& threads, const fs::path& log_path) {
    auto output = run_program(QUILLON_LLAMA_BENCH,
                              {"-m", model.string(), "-p", prompts, "-n", generated, "-d", depths, "-t", threads, "-r",
                               "1", "-o", "json"},
                              log_path, llama_runtime::backend_module_dir());
    if (!output) return Error{output.error()};
    try {
        return nlohmann::json::parse(*output);
    } catch (const nlohmann::json::exception& error) {
        return make_error(std::string("llama-bench output: ") + error.what());
    }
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
    const auto run = [&](std::uint32_t p, std::uint32_t n, const std::string& depths) {
        return run_llama_bench(model, std::to_string(p), std::to_string(n), depths, std::to_string(threads), log_path);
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
        : m_shell(bench_config(), runtime::HeadlessPlaces{root / "data", root / "resources", root / "bin"},
                  app::dispatch_command) {
        m_shell.app().manage(std::make_shared<app_state::AppState>());
        app::register_model_server(m_shell.app(), "http://127.0.0.1:9/");
    }

    // One greedy answer to the question of a new conversation, with every
    // time of it recorded. Retrieval is the application's own over the
    // built-in corpus; without an embedding model (none is served here) it
    // goes by words, as every request does before the embedding model has
    // loaded. An empty topic is the default assistant.
    // With fresh_contexts the model's kept contexts are dropped first, so the
    // whole prompt is evaluated, as llama-bench's pp measures it; without,
    // the request reuses what the one before left, as a user's does.
    Result<chat::GenerationTimings> answer(std::uint32_t max_tokens, std::size_t& query_count,
                                           const std::string& question = kQuestion, const std::string& topic = "",
                                           bool fresh_contexts = false) {
        if (fresh_contexts)
            (void)llama_runtime::chat_model_slot().with_loaded([](llama_runtime::LoadedModel& held) { held.contexts.reset(); });
        chat::GenerationRequest request;
        request.messages.push_back({"user", question});
        request.max_tokens = max_tokens;
        if (!topic.empty()) request.assistant_id = topic;

        chat::GenerationTimings timings;
        chat::GenerationOptions options;
        options.timings = &timings;
        options.retrieve_passages = [&query_count](const std::vector<std::string>& queries) {
            query_count = queries.size();
            return rag::retrieve_passage_indices(queries);
        };
        if (auto text = chat::generate_answer(app::chat_services(m_shell.app()), request, options); !text)
            return Error{text.error()};
        return timings;
    }

    // The status the model load task reports once the model is in: the
    // answers here load it themselves, and a preparation waits for "ready".
    void report_ready() {
        models::set_model_status(app::chat_services(m_shell.app()).models, app_state::ModelStatus::ready());
    }

    // A preparation of question's answer on a thread of its own, as the page
    // asks for one after a pause; evaluating is set once its search is done,
    // when its prompt begins to be read.
    std::future<Result<void>> prepare(const std::string& question, std::shared_ptr<std::promise<void>> evaluating) {
        chat::GenerationRequest request;
        request.messages.push_back({"user", question});
        request.max_tokens = 4;
        chat::GenerationOptions options;
        options.retrieve_passages = [evaluating](const std::vector<std::string>& queries) {
            auto found = rag::retrieve_passage_indices(queries);
            evaluating->set_value();
            return found;
        };
        const std::uint64_t turn = chat::begin_answer_preparation();
        return std::async(std::launch::async, [this, request, options, turn] {
            return chat::prepare_answer(app::chat_services(m_shell.app()), request, turn, options);
        });
    }

private:
    runtime::HeadlessShell m_shell;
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

// As print_ratio, for information: no goal.
void print_share(const char* label, const std::vector<double>& ours, const std::vector<double>& reference) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < reference.size(); ++i) ratios.push_back(ours[i] / reference[i]);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %-44s %9.3f       (%.3f .. %.3f)\n", label, median(ratios), *low, *high);
}

void print_part(const char* label, const std::vector<double>& parts_ms, double total_ms) {
    const double m = median(parts_ms);
    std::printf("  %-44s %9.1f ms  %5.1f %%\n", label, m, total_ms > 0 ? 100 * m / total_ms : 0.0);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "generation_bench: %s\n", what.c_str());
    return 1;
}

// The model file the benchmark runs, placed in the data directory as the
// small tier's model: the given file or the made qwen2 model through a
// symbolic link, the generated default written there.
Result<fs::path> prepare_model(const Options& options, const fs::path& model, const fs::path& log_path) {
    std::error_code error;
    std::optional<fs::path> target = options.model;
    if (options.shape) {
        const fs::path cache = options.dir.value_or(fs::temp_directory_path());
        const fs::path name = bench::made_model_name(*options.shape, 1);
        std::printf("%s the %s model in %s ...\n", fs::exists(cache / name, error) ? "Reusing" : "Making",
                    std::string(testing::qwen2_shape_name(*options.shape)).c_str(), cache.c_str());
        std::fflush(stdout);
        auto made = bench::made_qwen2_model(cache, *options.shape, 1, std::min(8, usable_cores()), log_path);
        if (!made) return Error{made.error()};
        target = *made;
    }
    if (target) {
        const fs::path absolute = fs::absolute(*target, error);
        if (error || !fs::is_regular_file(absolute, error)) return make_error("no model file at " + target->string());
        fs::create_symlink(absolute, model, error);
        if (error) return make_error("symlink(" + model.string() + "): " + error.message());
        std::printf("Model: %s\n", absolute.c_str());
        return absolute;
    }
    std::printf("Writing the benchmark model to %s ...\n", model.c_str());
    std::fflush(stdout);
    if (auto written = testing::write_large_chat_model(model); !written) return Error{written.error()};
    return model;
}

// llama-bench's fastest prompt processing (pp512, one repetition) over 4, 8,
// 12 and all usable cores, the counts above the cores left out.
Result<int> find_best_threads(const fs::path& model, const fs::path& log_path) {
    const int cores = usable_cores();
    std::string counts;
    for (int threads : {4, 8, 12}) {
        if (threads < cores) counts += std::to_string(threads) + ",";
    }
    counts += std::to_string(cores);
    auto tests = run_llama_bench(model, "512", "0", "0", counts, log_path);
    if (!tests) return Error{tests.error()};
    try {
        int best = 0;
        double best_speed = 0;
        for (const auto& test : *tests) {
            const double speed = test.at("avg_ts").get<double>();
            std::printf("  llama-bench pp512 with %d threads: %.1f t/s\n", test.at("n_threads").get<int>(), speed);
            if (speed > best_speed) {
                best_speed = speed;
                best = test.at("n_threads").get<int>();
            }
        }
        if (best == 0) return make_error("llama-bench gave no pp512 result");
        return best;
    } catch (const nlohmann::json::exception& error) {
        return make_error(std::string("llama-bench output: ") + error.what());
    }
}

// The time to the first token for everyday questions: for each topic a first
// question, then a second one with the same topic, each a new conversation,
// every part the median of the rounds.
int run_question_table(BenchApp& app, unsigned rounds) {
    constexpr std::size_t kRows = 2 * std::size(kEverydayQuestions);
    struct Row {
        std::vector<double> queries, retrieval, setup, evaluation, first_token;
        std::uint32_t prompt_tokens = 0;
    };
    std::vector<Row> rows(kRows);
    std::size_t query_count = 0;
    for (unsigned round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < kRows; ++i) {
            const TopicQuestions& topic = kEverydayQuestions[i / 2];
            // A few tokens suffice: the first one is what is timed.
            auto t = app.answer(4, query_count, i % 2 == 0 ? topic.first : topic.second, topic.topic);
            if (!t) return fail(t.error());
            if (t->first_token.count() == 0) return fail("the model ended its answer before a first token");
            Row& row = rows[i];
            row.queries.push_back(1000 * seconds(t->search_queries));
            row.retrieval.push_back(1000 * seconds(t->retrieval));
            row.setup.push_back(1000 * seconds(t->prompt_setup));
            row.evaluation.push_back(1000 * seconds(t->prompt_evaluation));
            row.first_token.push_back(1000 * seconds(t->first_token));
            row.prompt_tokens = t->prompt_tokens;
        }
        std::fflush(stdout);
    }
    std::printf("\nTime to the first token for everyday questions, ms (median of %u round%s; each a new conversation,\n"
                "the second question of a topic right after the first)\n",
                rounds, rounds == 1 ? "" : "s");
    std::printf("  %-8s %-7s %-50s %6s %8s %8s %8s %9s %9s\n", "topic", "asked", "question", "tokens", "rewrite",
                "retrieve", "set-up", "evaluate", "first tok");
    for (std::size_t i = 0; i < kRows; ++i) {
        const TopicQuestions& topic = kEverydayQuestions[i / 2];
        const Row& row = rows[i];
        std::string question = i % 2 == 0 ? topic.first : topic.second;
        // At most 48 characters: the Cyrillic letters are two bytes each.
        std::size_t characters = 0, cut = 0;
        while (cut < question.size() && characters < 48) {
            cut += 1;
            while (cut < question.size() && (static_cast<unsigned char>(question[cut]) & 0xC0) == 0x80) ++cut;
            ++characters;
        }
        const bool shortened = cut < question.size();
        question.resize(cut);
        if (shortened) question += "…";
        // printf pads by bytes; pad by characters instead.
        const std::size_t padding = 50 - characters - (shortened ? 1 : 0);
        std::printf("  %-8s %-7s %s%*s %6u %8.0f %8.1f %8.1f %9.0f %9.0f\n", *topic.topic ? topic.topic : "default",
                    i % 2 == 0 ? "first" : "second", question.c_str(), static_cast<int>(padding), "", row.prompt_tokens,
                    median(row.queries), median(row.retrieval), median(row.setup), median(row.evaluation),
                    median(row.first_token));
    }
    return 0;
}

// A pasted contract asked once from fresh contexts, its time to the first
// token split as above, beside llama-bench reading a prompt of as many
// tokens on the same threads: the whole wait against what llama.cpp needs
// for the prompt alone.
int run_long_question(BenchApp& app, unsigned kilobytes, const fs::path& model, int threads, const fs::path& log_path) {
    std::size_t query_count = 0;
    auto t = app.answer(4, query_count, bench::pasted_contract(kilobytes), "", /*fresh_contexts=*/true);
    if (!t) return fail(t.error());
    auto tests = run_llama_bench(model, std::to_string(t->prompt_tokens), "0", "0", std::to_string(threads), log_path);
    if (!tests) return fail(tests.error());
    double pp = 0;
    try {
        auto speed = find_speed(*tests, t->prompt_tokens, 0, 0);
        if (!speed) return fail(speed.error());
        pp = *speed;
    } catch (const nlohmann::json::exception& error) {
        return fail(std::string("llama-bench output: ") + error.what());
    }
    const double reference_ms = 1000.0 * t->prompt_tokens / pp;
    const double first_ms = 1000 * seconds(t->first_token);
    std::printf("\nA pasted contract of %u KB, %u prompt tokens, from fresh contexts (%d threads)\n", kilobytes,
                t->prompt_tokens, threads);
    std::printf("  rewrite %.0f ms, retrieval %.1f ms, set-up %.1f ms, prompt evaluation %.0f ms; first token %.0f ms\n",
                1000 * seconds(t->search_queries), 1000 * seconds(t->retrieval), 1000 * seconds(t->prompt_setup),
                1000 * seconds(t->prompt_evaluation), first_ms);
    std::printf("  llama-bench reads %u tokens in %.0f ms (%.1f t/s); first token / that: %.3f (goal: at most 1.15)\n",
                t->prompt_tokens, reference_ms, pp, first_ms / reference_ms);
    return 0;
}

// Another program holding one core, as a browser or a compiler would: a
// shell's endless loop pinned to that core, ended with this holder. A
// process of its own, since the generation threads' choice counts this
// process's time as ours.
class BusyCore {
public:
    explicit BusyCore(int core) {
        char shell[] = "/bin/sh", flag[] = "-c", loop[] = "while :; do :; done";
        char* argv[] = {shell, flag, loop, nullptr};
        if (::posix_spawn(&m_pid, shell, nullptr, nullptr, argv, environ) != 0) {
            m_pid = -1;
            return;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        (void)::sched_setaffinity(m_pid, sizeof set, &set);
        // Let the kernel's accounting see it before anyone measures.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~BusyCore() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        (void)::waitpid(m_pid, &status, 0);
    }
    BusyCore(const BusyCore&) = delete;
    BusyCore& operator=(const BusyCore&) = delete;
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// The last core this process may run on.
int last_usable_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    int last = 0;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &set)) last = core;
    return last;
}

// Our generation on an idle machine and with a core held by another
// program, round by round, beside llama-bench on the cores left (all but
// that one), which is the most such a machine gives.
int run_busy_table(BenchApp& app, unsigned rounds, std::size_t& query_count, const fs::path& model, int threads,
                   const fs::path& log_path) {
    const int core = last_usable_core();
    std::vector<double> idle, busy, reference;
    std::uint32_t prompt = 0, generated = 0;
    for (unsigned round = 0; round < rounds; ++round) {
        auto quiet = app.answer(128, query_count, kQuestion, "", /*fresh_contexts=*/true);
        if (!quiet) return fail(quiet.error());
        idle.push_back(quiet->sampled_tokens / seconds(quiet->token_loop));
        prompt = quiet->prompt_tokens;
        generated = quiet->sampled_tokens;
        const BusyCore holder(core);
        if (!holder.running()) return fail("could not start the program that holds a core");
        auto loaded = app.answer(128, query_count, kQuestion, "", /*fresh_contexts=*/true);
        if (!loaded) return fail(loaded.error());
        busy.push_back(loaded->sampled_tokens / seconds(loaded->token_loop));
        auto best = measure_reference(model, prompt, generated, threads - 1, log_path);
        if (!best) return fail(best.error());
        reference.push_back(best->generation_tokens_per_second);
        std::fflush(stdout);
    }
    std::printf("\nGeneration with core %d held by another program (a shell's endless loop), %u tokens after a "
                "prompt of %u; median of %u rounds\n", core, generated, prompt, rounds);
    print_speed("ours, the machine idle", idle);
    print_speed("ours, one core held", busy);
    const std::string label = "llama-bench, one core held, " + std::to_string(threads - 1) + " threads";
    print_speed(label.c_str(), reference);
    print_share("ours held / ours idle", busy, idle);
    print_share("ours held / llama-bench held", busy, reference);
    return 0;
}

// Send while another question is prepared: each round drops the kept
// contexts, prepares the first question of a topic, lets its prompt be read
// for a second, then asks the second question; the time until that request
// has the model is how long Send waited for the preparation to give way.
int run_send_table(BenchApp& app, unsigned rounds) {
    std::vector<double> waited_ms;
    std::size_t query_count = 0;
    app.report_ready();
    for (unsigned round = 0; round < rounds; ++round) {
        const TopicQuestions& topic = kEverydayQuestions[round % std::size(kEverydayQuestions)];
        (void)llama_runtime::chat_model_slot().with_loaded([](llama_runtime::LoadedModel& held) { held.contexts.reset(); });
        auto evaluating = std::make_shared<std::promise<void>>();
        auto prepared = app.prepare(topic.first, evaluating);
        if (evaluating->get_future().wait_for(std::chrono::minutes(5)) != std::future_status::ready)
            return fail("the preparation never began to read its prompt");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto answered = app.answer(4, query_count, topic.second, topic.topic);
        if (!answered) return fail(answered.error());
        if (auto done = prepared.get(); !done) return fail(done.error());
        waited_ms.push_back(1000 * seconds(answered->waiting_for_model));
    }
    std::sort(waited_ms.begin(), waited_ms.end());
    std::printf("\nSend during another question's preparation (%u rounds): the request had the model after "
                "median %.0f ms, at most %.0f ms (goal: within 300 ms)\n",
                rounds, median(waited_ms), waited_ms.back());
    std::fflush(stdout);
    return 0;
}

int run(const Options& options) {
    if (auto ready = llama_runtime::init_backend(); !ready) return fail(ready.error());

    const WorkDir work_dir(options.dir.value_or(fs::temp_directory_path()));
    const fs::path data_dir = work_dir.path() / "data";
    const fs::path model = data_dir / "models" / "model-s.gguf";
    const fs::path log_path = work_dir.path() / "llama-bench.log";
    fs::create_directories(model.parent_path());
    if (auto written = bench::write_text_file(data_dir / "settings.json", R"({"modelTier":"small"})"); !written)
        return fail(written.error());

    auto model_file = prepare_model(options, model, log_path);
    if (!model_file) return fail(model_file.error());

    // llama-bench takes one count for both; ours is the prompts' count (the
    // token loop uses generation_thread_count()).
    const int threads = llama_runtime::inference_thread_count();
    std::printf("Threads: %d for prompts and %d for generation in our contexts, %d for llama-bench; "
                "%d cores usable\n", threads, llama_runtime::generation_thread_count(), threads, usable_cores());
    int best_threads = options.best_threads.value_or(0);
    if (best_threads == 0) {
        auto best = find_best_threads(model, log_path);
        if (!best) return fail(best.error());
        best_threads = *best;
    }
    std::printf("llama-bench's best thread count: %d%s\n", best_threads, options.best_threads ? " (given)" : "");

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
    std::vector<double> best_prompt_speed, best_generation_speed;
    std::vector<double> waiting_ms, queries_ms, retrieval_ms, setup_ms, evaluation_ms, rest_ms, first_token_ms;
    for (unsigned i = 0; i < options.repetitions; ++i) {
        // The order flips every round so that drift weighs on both sides alike.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (i % 2 == 0)) {
                auto t = app.answer(options.max_tokens, query_count, kQuestion, "", /*fresh_contexts=*/true);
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
                if (best_threads != threads) {
                    auto best = measure_reference(model, prompt, generated, best_threads, log_path);
                    if (!best) return fail(best.error());
                    best_prompt_speed.push_back(best->prompt_tokens_per_second);
                    best_generation_speed.push_back(best->generation_tokens_per_second);
                } else {
                    best_prompt_speed.push_back(reference->prompt_tokens_per_second);
                    best_generation_speed.push_back(reference->generation_tokens_per_second);
                }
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

    std::printf("\nllama-bench with its best thread count, %d, on the same cores (what the machine could give)\n",
                best_threads);
    print_speed("llama-bench: pp", best_prompt_speed);
    print_speed(tg_label.c_str(), best_generation_speed);
    print_share("ours / best llama-bench, prompt processing", our_prompt_speed, best_prompt_speed);
    print_share("ours / best llama-bench, generation", our_generation_speed, best_generation_speed);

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

    if (options.question_rounds > 0) {
        if (int status = run_question_table(app, options.question_rounds); status != 0) return status;
    }
    if (options.busy_rounds > 0) {
        if (int status = run_busy_table(app, options.busy_rounds, query_count, model, threads, log_path); status != 0)
            return status;
    }
    if (options.send_rounds > 0) {
        if (int status = run_send_table(app, options.send_rounds); status != 0) return status;
    }
    if (options.long_kb > 0) {
        if (int status = run_long_question(app, options.long_kb, model, threads, log_path); status != 0) return status;
    }

    // The slot keeps the model for the process; free it before its file goes.
    if (auto unloaded = llama_runtime::unload_chat_model(); !unloaded) return fail(unloaded.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return quillon::bench::benchmark_main(argc, argv, "generation_bench", kUsage, parse_options, run);
}
