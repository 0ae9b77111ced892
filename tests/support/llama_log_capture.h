#pragma once

// What llama.cpp and ggml log while one of these is alive: the application
// silences their log, but some facts (how many layers went to a GPU, which
// buffers the weights took) are only told there. One capture at a time;
// the log is silenced again when it ends.
//
// Another thread may still be logging when a capture ends (a model load
// goes on to build its context after the load is reported), and llama.cpp
// reads its callback and that callback's data without a lock. So what a
// capture gathers lives in one state of the process that is never
// destroyed, the callback reads that state rather than its data pointer,
// and a line logged after the capture ended is dropped.

#include <mutex>
#include <string>

#include <llama.h>

namespace quillon::testing {

class LlamaLogCapture {
public:
    LlamaLogCapture() {
        State& captured = state();
        {
            std::lock_guard lock(captured.mutex);
            captured.text.clear();
            captured.active = true;
        }
        llama_log_set(&LlamaLogCapture::append, nullptr);
    }
    ~LlamaLogCapture() {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        State& captured = state();
        std::lock_guard lock(captured.mutex);
        captured.active = false;
    }
    LlamaLogCapture(const LlamaLogCapture&) = delete;
    LlamaLogCapture& operator=(const LlamaLogCapture&) = delete;

    std::string text() const {
        State& captured = state();
        std::lock_guard lock(captured.mutex);
        return captured.text;
    }

private:
    struct State {
        std::mutex mutex;
        std::string text;     // guarded by mutex
        bool active = false;  // guarded by mutex
    };

    // Made on first use and never destroyed, so that a late line from
    // another thread, even during the process's exit, finds it.
    static State& state() {
        static State* const captured = new State;
        return *captured;
    }

    // Called on whichever thread logs (a model loads on the pool's threads).
    static void append(ggml_log_level, const char* piece, void*) {
        State& captured = state();
        std::lock_guard lock(captured.mutex);
        if (captured.active) captured.text += piece;
    }
};

}  // namespace quillon::testing
