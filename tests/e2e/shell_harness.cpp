// The window (src/window) with a dispatcher of its own, for testing what
// the window promises every program built on it: answers given later from
// other threads, events from worker threads in order, events sent before the
// page loaded, handler failures. It serves the test fixture site.

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "generated/fixture_site.h"
#include "window/window_shell.h"

namespace {

using namespace quillon::runtime;
using namespace quillon::window;

bool dispatch(CommandRequest& request, const AppHandle& app) {
    const auto& name = request.command;
    if (name == "ordered") {
        request.responder.succeed_json(R"({"z":1,"a":"я","m":[3,{"y":true,"b":null}]})");
    } else if (name == "emit") {
        std::string event = request.args.value("event", "tick");
        int count = request.args.value("count", 1);
        // Emitted from a worker thread, as downloads and generations do.
        app.runtime().run_blocking([app, event, count] {
            for (int i = 0; i < count; ++i) app.emit(event, R"({"seq":)" + std::to_string(i) + R"(,"text":"ё"})");
        });
        request.responder.succeed_null();
    } else if (name == "later") {
        app.runtime().spawn([responder = request.responder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            responder.succeed_json(R"("answered from a task")");
        });
    } else if (name == "after") {
        // Answers after the given time, as a long question's answer does.
        int ms = request.args.value("ms", 0);
        app.runtime().run_blocking([responder = request.responder, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            responder.succeed_json(R"({"slept":)" + std::to_string(ms) + "}");
        });
    } else if (name == "drop") {
        app.runtime().spawn([responder = request.responder] { (void)responder; });
    } else if (name == "throws") {
        throw std::runtime_error("handler failed");
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    quillon::runtime::ShellConfig config;
    config.product_name = "Shell Harness";
    config.version = "1.2.3";
    config.identifier = "ru.quillon.almanar.harness";
    config.window.title = "Shell Harness";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) config.automation = true;
    }
    return run_window_shell(config, quillon::generated::fixture_site(), dispatch, [](const AppHandle& app) {
        app.emit("early", R"({"when":"set-up","order":["b","a"]})");
        return quillon::Result<void>{};
    });
}
