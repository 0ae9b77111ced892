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
// With --typed, each of ten everyday questions (one per document of the
// corpus) is asked twice, in alternating order: typed at a person's pace (5
// characters a second, Send 1.5 s after the last key, so that the answer is
// prepared meanwhile) and pasted (put into the box whole and sent at once);
// then a pasted text of --long-kb kilobytes with a question at its end. It
// prints the first piece's times, their medians and ratio, and the processor
// time the program spent while each question was typed.
//
// Usage: window_answer_bench (--model=FILE | --shape=3b) [--dir=PATH] [--pause=SECONDS] [--typed] [--long-kb=N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/everyday_questions.h"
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
    bool typed = false;          // the typed and pasted table instead of the three questions
    unsigned long_kb = 20;       // the pasted text of the typed table; 0: none
    unsigned questions = 10;     // how many of the typed table's ten
};

constexpr const char* kUsage =
    "usage: window_answer_bench (--model=FILE | --shape=3b) [--dir=PATH] [--pause=SECONDS]\n"
    "  --model  a GGUF chat model with ChatML control tokens\n"
    "  --shape  3b (or 7b): the generated qwen2 model of that shape, made once and kept in --dir\n"
    "  --dir    where the data directory goes and the made model is kept (default: the system's\n"
    "           temporary directory)\n"
    "  --pause  seconds between the model's \"ready\" and the first question, as a person takes to\n"
    "           type it (default 0: at once, the worst case)\n"
    "  --typed  ten everyday questions typed at 5 characters a second and sent 1.5 s after the last\n"
    "           key, each also pasted and sent at once; then a long pasted text\n"
    "  --long-kb  the long pasted text's size in kilobytes with --typed (default 20; 0: none)\n"
    "  --questions  how many of the ten with --typed (default 10)\n";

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
        } else if (name == "--typed" && value.empty()) {
            options.typed = true;
        } else if (name == "--questions" && bench::parse_count(value, number) && number <= 10) {
            options.questions = static_cast<unsigned>(number);
        } else if (name == "--long-kb" && (value == "0" || (bench::parse_count(value, number) && number <= 200))) {
            options.long_kb = value == "0" ? 0 : static_cast<unsigned>(number);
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

// Puts text into the question box as typing or pasting does: the value set,
// then an input event.
void put_into_box(testing::WebDriverSession& session, const std::string& text) {
    static const char* script = R"JS(
      const box = document.getElementById('question');
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set;
      set.call(box, arguments[0]);
      box.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    )JS";
    auto done = session.execute(script, nlohmann::json::array({text}));
    if (!done) throw std::runtime_error("script: " + done.error());
}

// Sends the question in the box and gives the page's timeline of the wait,
// in milliseconds after Send: the page notes the stages as it shows them,
// and the first piece; the answer is then stopped.
nlohmann::json send_and_time(testing::WebDriverSession& session, std::chrono::seconds first_piece_limit) {
    static const char* start = R"JS(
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
    run_script(session, start);
    auto timeline = wait_for(session, "const t = window.__timeline; return t.firstPiece === undefined ? null : t;",
                             "the first piece", first_piece_limit);
    run_script(session, "document.getElementById('stop').click(); return true;");
    wait_for(session, "return !document.querySelector('#messages [data-streaming=true]');", "the stop", 120s);
    run_script(session, "window.__stopObserving(); return true;");
    return timeline;
}

// Asks question in a new conversation and gives the page's timeline of the
// wait, in milliseconds after Send.
nlohmann::json ask(testing::WebDriverSession& session, const std::string& question) {
    run_script(session, "document.getElementById('new-conversation').click(); return true;");
    put_into_box(session, question);
    return send_and_time(session, 600s);
}

double processor_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end_of_name = text.rfind(')');
    if (end_of_name == std::string::npos) return 0;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string field;
    double ticks = 0;
    // utime and stime are the 14th and 15th fields; the state is the 3rd.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t program_pid();

// The program's resident memory now and at its peak (VmRSS, VmHWM), in GB.
std::pair<double, double> resident_gb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    double now = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        const auto kib = [&] { return std::stod(line.substr(line.find(':') + 1)) * 1024 / 1e9; };
        if (line.starts_with("VmRSS:")) now = kib();
        if (line.starts_with("VmHWM:")) peak = kib();
    }
    return {now, peak};
}

void print_memory(const char* when) {
    if (const pid_t pid = program_pid(); pid > 0) {
        const auto [now, peak] = resident_gb(pid);
        std::printf("program's memory %s: resident %.2f GB, peak %.2f GB\n", when, now, peak);
    }
}

// The program the driver started: the process running our binary.
pid_t program_pid() {
    const fs::path binary = fs::weakly_canonical(QUILLON_APP_BINARY);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) == binary) return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

// The question's characters one by one, at `per_second`, as a person types.
void type_into_box(testing::WebDriverSession& session, const std::string& question, double per_second) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t shown = 0;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < question.size();) {
        std::size_t next = i + 1;
        while (next < question.size() && (static_cast<unsigned char>(question[next]) & 0xC0) == 0x80) ++next;
        ++characters;
        std::this_thread::sleep_until(start + std::chrono::duration<double>(characters / per_second));
        put_into_box(session, question.substr(0, next));
        shown = next;
        i = next;
    }
    (void)shown;
}

// A new conversation with question in the box, typed or pasted, sent after
// `wait_before_send`; gives the page's timeline in milliseconds after Send.
nlohmann::json ask_as_typed(testing::WebDriverSession& session, const std::string& question, bool typed,
                            pid_t pid, double& typing_processor_s) {
    run_script(session, "document.getElementById('new-conversation').click(); return true;");
    const double before = processor_seconds(pid);
    if (typed) {
        type_into_box(session, question, 5.0);
        std::this_thread::sleep_for(1500ms);
    } else {
        put_into_box(session, question);
    }
    typing_processor_s = processor_seconds(pid) - before;
    return send_and_time(session, 900s);
}

double stage_s(const nlohmann::json& timeline, const char* name) {
    const auto& stages = timeline["stages"];
    return stages.contains(name) ? stages[name].get<double>() / 1000 : -1.0;
}

void typed_table(testing::WebDriverSession& session, unsigned questions, unsigned long_kb) {
    const pid_t pid = program_pid();
    std::printf("%9s %9s %9s %12s %9s %9s %12s  %s\n", "typed:", "cpu", "prompt", "first piece", "pasted:", "prompt",
                "first piece", "question (each in a new conversation)");
    std::vector<double> typed_first, pasted_first, typing_cpu;
    for (std::size_t document = 0; document < questions; ++document) {
        // The pasted question is about a document five away, so that neither
        // finds the other's passages already read.
        const std::string question = bench::kEverydayQuestions[document * 8].question;
        const std::string other = bench::kEverydayQuestions[((document + 5) % 10) * 8 + 1].question;
        nlohmann::json typed, pasted;
        double cpu = 0, unused = 0;
        // Alternated, so that neither always comes after the other.
        if (document % 2 == 0) {
            typed = ask_as_typed(session, question, true, pid, cpu);
            pasted = ask_as_typed(session, other, false, pid, unused);
        } else {
            pasted = ask_as_typed(session, other, false, pid, unused);
            typed = ask_as_typed(session, question, true, pid, cpu);
        }
        const double t = typed["firstPiece"].get<double>() / 1000, p = pasted["firstPiece"].get<double>() / 1000;
        typed_first.push_back(t);
        pasted_first.push_back(p);
        typing_cpu.push_back(cpu);
        std::printf("%9s %8.1fs %8.1fs %11.2fs %9s %8.1fs %11.2fs  %s\n", "", cpu, stage_s(typed, "prompt"), t, "",
                    stage_s(pasted, "prompt"), p, question.c_str());
        std::fflush(stdout);
    }
    const double typed_median = bench::median(typed_first), pasted_median = bench::median(pasted_first);
    double cpu_total = 0;
    for (double cpu : typing_cpu) cpu_total += cpu;
    std::printf("\nmedian first piece: typed %.2f s, pasted %.2f s (typed / pasted %.3f); processor time while "
                "typing them: %.1f s (median %.1f s a question)\n",
                typed_median, pasted_median, typed_median / pasted_median, cpu_total, bench::median(typing_cpu));
    std::printf("(the question shown is the typed one; the pasted one is another, about another document;\n"
                " prompt: when «Читаем материалы» was first shown after Send, -1: never)\n");
    if (long_kb == 0) return;
    double unused = 0;
    const auto timeline = ask_as_typed(session, bench::pasted_contract(long_kb), false, pid, unused);
    std::printf("\npasted %u KB contract: rewrite %.1f s, search %.1f s, prompt %.1f s, first piece %.1f s after Send\n",
                long_kb, stage_s(timeline, "rewrite"), stage_s(timeline, "search"), stage_s(timeline, "prompt"),
                timeline["firstPiece"].get<double>() / 1000);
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

    std::printf("model: %s\nready %.1f s after the window opened; first question %u s after that\n",
                model_file.c_str(), ready_s, options.pause_seconds);
    print_memory("at ready");
    std::printf("\n");
    if (options.typed) {
        typed_table(*session, options.questions, options.long_kb);
        print_memory("after the answers");
        check(session->end(), "end of session");
        return 0;
    }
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
    print_memory("after the answers");
    check(session->end(), "end of session");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::benchmark_main(argc, argv, "window_answer_bench", kUsage, parse_options, run);
}
