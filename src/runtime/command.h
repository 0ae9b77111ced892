#pragma once

// A command request from the page and the one answer it gets.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillon::runtime {

// Success carries the JSON text of the value (the page parses it, so key
// order is kept exactly); Error carries the message the page's call rejects with.
struct CommandAnswer {
    enum class Kind { Success, Error };
    Kind kind;
    std::string payload;
};

// Gives exactly one answer. Copies share the answer: the first call wins and
// later ones are ignored. A request whose last copy is dropped unanswered is
// answered with an error, so that the page's call never hangs.
class Responder {
public:
    using Sink = std::function<void(CommandAnswer)>;

    explicit Responder(Sink sink);

    void succeed_json(std::string json_text) const;
    void succeed_null() const { succeed_json("null"); }
    void fail(std::string message) const;
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// Answers with what body gives (a Result of JSON text): the text, or the
// error. A thrown exception is an error answer too, never a crash: the text
// failure gives for e.what(), or for nullptr when the thrown value is not a
// std::exception.
template <class Body, class Failure>
void respond_with(const Responder& responder, Body&& body, Failure&& failure) {
    try {
        auto result = body();
        if (result) {
            responder.succeed_json(std::move(*result));
        } else {
            responder.fail(result.error());
        }
    } catch (const std::exception& e) {
        responder.fail(failure(e.what()));
    } catch (...) {
        responder.fail(failure(nullptr));
    }
}

struct CommandRequest {
    std::string command;
    nlohmann::json args;  // an object; keys are the argument names
    Responder responder;
};

class AppHandle;

// The single handler of requests from the window. Returns false when it does
// not know the command; it has then not touched the responder, and the shell
// answers with its own unknown-command error.
using CommandDispatcher = std::function<bool(CommandRequest& request, const AppHandle& app)>;

// The shell's own errors.
std::string unknown_command_error(const std::string& command);

}  // namespace quillon::runtime
