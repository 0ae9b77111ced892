#include "runtime/command.h"

namespace quillon::runtime {

struct Responder::Shared {
    explicit Shared(Sink s) : sink(std::move(s)) {}
    ~Shared() {
        if (!done.exchange(true)) sink({CommandAnswer::Kind::Error, "command ended without an answer"});
    }
    void deliver(CommandAnswer answer) {
        if (!done.exchange(true)) sink(std::move(answer));
    }

    std::atomic<bool> done{false};
    Sink sink;
};

Responder::Responder(Sink sink) : m_shared(std::make_shared<Shared>(std::move(sink))) {}

void Responder::succeed_json(std::string json_text) const {
    m_shared->deliver({CommandAnswer::Kind::Success, std::move(json_text)});
}

void Responder::fail(std::string message) const {
    m_shared->deliver({CommandAnswer::Kind::Error, std::move(message)});
}

bool Responder::answered() const { return m_shared->done.load(); }

std::string unknown_command_error(const std::string& command) {
    return "command " + command + " not found";
}

}  // namespace quillon::runtime
