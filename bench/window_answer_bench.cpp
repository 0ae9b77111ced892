// The time from Send to the first piece of an answer as a user meets it: the
// real program in its real window (under the display it is given, Xvfb in
// practice), driven through WebKitWebDriver, with a chat model of a real size
// and tokenizer. For each question the page is asked through its own Send
// button in a new conversation, and the page itself notes when Send was
// pressed, when each stage of the wait was shown and when the first piece
// arrived; the answer is then stopped.
//
// The model is any GGUF chat model (--model) or the generated qwen2 model of
// the ~3B shape (--shape=3b, made once and kept in --dir). The embedding
// model is left out, so retrieval goes by words, as it does in the first
// minutes of a first run.
//
// Usage: window_answer_bench (--model=FILE | --shape=3b) [--dir=PATH] [--pause=SECONDS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/made_models.h"
#include "e2e/webdriver_client.h"

namespace {

namespace fs = std::filesystem;
using namespace quillon;
using namespace std::chrono_literals;

struct Options {
    std::optional<fs::path> model;
    std::optional<testing::Qwen2Shape> shape;
    std::optional<fs::path> dir;
    unsigned pause_seconds = 0;  // between the model's "ready" and the first question
};

constexpr const char* kUsage =
    "usage: window_answer_bench (--model=FILE | --shape=3b) [--dir=PATH] [--pause=SECONDS]\n"
    "  --model  a GGUF chat model with ChatML control tokens\n"
    "  --shape  3b (or 7b): the generated qwen2 model of that shape, made once and kept in --dir\n"
    "  --dir    where the data directory goes and the made model is kept (default: the system's\n"
    "           temporary directory)\n"
    "  --pause  seconds between the model's \"ready\" and the first question, as a person takes to\n"
    "           type it (default 0: at once, the worst case)\n";

// The questions of the generation benchmark's table, in the default topic:
// each in a conversation of its own.
constexpr const char* kQuestions[] = {
    "Купил телефон две недели назад, он перестал заряжаться. Что делать?",
    "Как вернуть часть денег за лечение зубов?",
    "Мошенники списали деньги с карты, что делать?",
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const auto [name, value] = bench::split_option(argv[i]);
        std::uint64_t number = 0;
        if (name == "--model" && !value.empty()) {
            options.model = fs::path(value);
        } else if (name == "--shape" && value == "3b") {
            options.shape = testing::Qwen2Shape::small;
        } else if (name == "--shape" && value == "7b") {
            options.shape = testing::Qwen2Shape::medium;
        } else if (name == "--dir" && !value.empty()) {
            options.dir = fs::path(value);
        } else if (name == "--pause" && bench::parse_count(value, number) && number <= 600) {
            options.pause_seconds = static_cast<unsigned>(number);
        } else {
            return std::nullopt;
        }
    }
    if (options.model.has_value() == options.shape.has_value()) return std::nullopt;
    return options;
}

void check(const Result<void>& done, const char* what) {
    if (!done) throw std::runtime_error(std::string(what) + ": " + done.error());
}

nlohmann::json run_script(testing::WebDriverSession& session, const std::string& script) {
    auto value = session.execute(script);
    if (!value) throw std::runtime_error("script: " + value.error());
    return *value;
}

// Runs script until it gives something other than false or null.
nlohmann::json wait_for(testing::WebDriverSession& session, const std::string& script, const char* what,
                        std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto value = run_script(session, script);
        if (!value.is_null() && value != false) return value;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error(std::string("the page never showed ") + what);
}

// Asks question in a new conversation and gives the page's timeline of the
// wait, in milliseconds after Send.
nlohmann::json ask(testing::WebDriverSession& session, const std::string& question) {
    run_script(session, "document.getElementById('new-conversation').click(); return true;");
    // The page notes the stages as it shows them, and the first piece.
    static const char* start = R"JS(
      const [question] = arguments;
      const box = document.getElementById('question');
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      set.call(box, question);
      box.dispatchEvent(new Event('input', { bubbles: true }));
      const timeline = { stages: {} };
      window.__timeline = timeline;
      const seen = new MutationObserver(() => {
        const wait = document.getElementById('answer-wait');
        if (wait && !(wait.dataset.stage in timeline.stages))
          timeline.stages[wait.dataset.stage] = performance.now() - timeline.sent;
      });
      seen.observe(document.getElementById('messages'), { subtree: true, childList: true, attributes: true });
      const off = window.quillon.listen('generation-token', () => {
        if (timeline.firstPiece === undefined) timeline.firstPiece = performance.now() - timeline.sent;
      });
      window.__stopObserving = () => { seen.disconnect(); off && off(); };
      timeline.sent = performance.now();
      document.getElementById('send').click();
      return true;
    )JS";
    auto started = session.execute(start, nlohmann::json::array({question}));
    if (!started) throw std::runtime_error("script: " + started.error());
    auto timeline = wait_for(session, "const t = window.__timeline; return t.firstPiece === undefined ? null : t;",
                             "the first piece", 600s);
    run_script(session, "document.getElementById('stop').click(); return true;");
    wait_for(session, "return !document.querySelector('#messages [data-streaming=true]');", "the stop", 120s);
    run_script(session, "window.__stopObserving(); return true;");
    return timeline;
}

int run(const Options& options) {
    if (!std::getenv("DISPLAY")) throw std::runtime_error("needs a display: run it under xvfb-run");
    const fs::path parent = options.dir ? *options.dir : fs::temp_directory_path();
    fs::path model_file;
    if (options.model) {
        model_file = fs::absolute(*options.model);
    } else {
        auto made = bench::made_qwen2_model(parent, *options.shape, 1, 8, parent / "window-bench-quantize.log");
        if (!made) throw std::runtime_error(made.error());
        model_file = *made;
    }

    bench::WorkDir work(parent);
    const fs::path data = work.path() / "ru.quillon.almanar";
    fs::create_directories(data / "models");
    check(bench::write_text_file(data / "settings.json", R"({"modelTier":"small"})"), "settings");
    std::error_code linked;
    fs::create_hard_link(model_file, data / "models/model-s.gguf", linked);
    if (linked) fs::copy_file(model_file, data / "models/model-s.gguf");
    // Nothing is fetched: the embedding model stays absent.
    setenv("XDG_DATA_HOME", work.path().c_str(), 1);
    setenv("QUILLON_MODEL_SERVER_URL", "http://127.0.0.1:9/", 1);

    testing::WebDriverServer driver;
    if (!driver.wait_until_ready(30s)) throw std::runtime_error("WebKitWebDriver did not start");
    auto session = testing::WebDriverSession::start(driver.base_url(), QUILLON_APP_BINARY, {"--automation"});
    if (!session) throw std::runtime_error(session.error());
    check(session->set_timeouts(20000, 5000), "timeouts");
    const auto launched = std::chrono::steady_clock::now();
    wait_for(*session, "const line = document.getElementById('model-status');"
                       "return line && line.dataset.state === 'ready';",
             "the model ready", 600s);
    const double ready_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
    std::this_thread::sleep_for(std::chrono::seconds(options.pause_seconds));

    std::printf("model: %s\nready %.1f s after the window opened; first question %u s after that\n\n",
                model_file.c_str(), ready_s, options.pause_seconds);
    std::printf("%9s %9s %9s %12s  %s\n", "rewrite", "search", "prompt", "first piece",
                "question (each in a new conversation)");
    for (const char* question : kQuestions) {
        const auto timeline = ask(*session, question);
        const auto stage = [&](const char* name) {
            const auto& stages = timeline["stages"];
            return stages.contains(name) ? stages[name].get<double>() / 1000 : -1.0;
        };
        std::printf("%8.1fs %8.1fs %8.1fs %11.1fs  %s\n", stage("rewrite"), stage("search"), stage("prompt"),
                    timeline["firstPiece"].get<double>() / 1000, question);
    }
    std::printf("\n(times after Send at which each stage was first shown; -1: not shown)\n");
    check(session->end(), "end of session");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmark_main(argc, argv, "window_answer_bench", kUsage, parse_options, run);
}
