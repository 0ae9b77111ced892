#pragma once

// What llama.cpp and ggml log while one of these is alive: the application
// silences their log, but some facts (how many layers went to a GPU, which
// buffers the weights took) are only told there. One capture at a time;
// the log is silenced again when it ends.

#include <mutex>
#include <string>

#include <llama.h>

namespace quillon::testing {

class LlamaLogCapture {
public:
    LlamaLogCapture() { llama_log_set(&LlamaLogCapture::append, this); }
    ~LlamaLogCapture() { llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr); }
    LlamaLogCapture(const LlamaLogCapture&) = delete;
    LlamaLogCapture& operator=(const LlamaLogCapture&) = delete;

    std::string text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    // Called on whichever thread logs (a model loads on the pool's threads).
    static void append(ggml_log_level, const char* piece, void* self) {
        auto* capture = static_cast<LlamaLogCapture*>(self);
        std::lock_guard lock(capture->m_mutex);
        capture->m_text += piece;
    }

    mutable std::mutex m_mutex;
    std::string m_text;  // guarded by m_mutex
};

}  // namespace quillon::testing
