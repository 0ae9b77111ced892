#pragma once

// The one loaded chat model of the process, behind its lock, with the
// contexts kept beside it between requests (the answer's and the question
// rewrite's, each holding the evaluated prompt it last saw). The lock
// serialises loading (including a first-run download), generation,
// background prompt evaluation and unloading.
//
// Lock order: the model slot first; while holding it a caller may take one
// application-state lock or one retrieval lock, never the reverse.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <llama-cpp.h>

#include "common/guarded.h"
#include "common/result.h"
#include "llama_runtime/chat_model_device.h"
#include "llama_runtime/kept_context.h"

namespace quillon::llama_runtime {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// The last question rewrite that ran to its end, with the text it was given:
// a request whose question reads the same (an answer prepared while the
// person typed, an answer asked again) takes the result over instead of
// sampling it anew. It came from the model beside it, so it goes with it.
struct KeptRewrite {
    std::string question;
    std::optional<std::string> result;  // none: the rewrite gave nothing
};

// The contexts kept with the model. They refer to it, so they are freed
// before it, and whenever it is replaced.
struct KeptContexts {
    KeptContext answer;
    KeptContext rewrite;
    std::optional<KeptRewrite> last_rewrite;
    void reset() {
        answer.reset();
        rewrite.reset();
        last_rewrite.reset();
    }
};

// What the slot holds while its lock is held.
struct LoadedModel {
    llama_model_ptr model;  // empty: no model is loaded
    KeptContexts contexts;  // empty whenever model is

    // Puts a freshly loaded model in place of the held one, whose contexts go
    // first, and records the device it computes on.
    void install(llama_model_ptr loaded, const ChatModelDevice& device);
    // Frees the contexts and the model, and forgets the device.
    void unload();
};

class ModelSlot {
public:
    // Runs fn(llama_model_ptr&) with the lock held; an empty pointer means no
    // model is loaded. Whoever empties the slot frees the model (the pointer
    // owns it); the kept contexts are freed before fn runs, since fn may do
    // that. Fails with kPoisonedLock, without running fn, once a holder has
    // ended abnormally: an exception that escapes fn poisons the slot for the
    // rest of the process and is rethrown.
    template <class Fn>
    auto with_locked(Fn&& fn) {
        return locked_as_foreground([&](LoadedModel& held) {
            held.contexts.reset();
            return fn(held.model);
        });
    }

    // Runs fn(LoadedModel&) with the lock held, the kept contexts in place.
    // fn frees or replaces the model only after resetting the contexts.
    // Same poisoning as with_locked.
    template <class Fn>
    auto with_loaded(Fn&& fn) {
        return locked_as_foreground(std::forward<Fn>(fn));
    }

    // As with_loaded, for work that gives way to everything else: it does
    // not count as wanting the slot, and it should end soon once wanted()
    // is true.
    template <class Fn>
    auto with_loaded_in_background(Fn&& fn) {
        return locked(std::forward<Fn>(fn));
    }

    // True while a caller of with_locked or with_loaded waits for the lock
    // (or is just taking it).
    bool wanted() const { return m_waiting.load(std::memory_order_relaxed) > 0; }

    bool poisoned() const { return m_held.poisoned(); }

private:
    template <class Fn>
    auto locked_as_foreground(Fn&& fn) {
        m_waiting.fetch_add(1, std::memory_order_relaxed);
        struct Arrived {
            std::atomic<int>& waiting;
            bool done = false;
            void operator()() {
                if (!done) waiting.fetch_sub(1, std::memory_order_relaxed);
                done = true;
            }
            ~Arrived() { (*this)(); }
        } arrived{m_waiting};
        return locked([&](LoadedModel& held) {
            arrived();
            return fn(held);
        });
    }

    template <class Fn>
    auto locked(Fn&& fn) {
        using R = std::invoke_result_t<Fn, LoadedModel&>;
        if constexpr (std::is_void_v<R>) {
            if (!m_held.with_locked(std::forward<Fn>(fn))) return Result<void>(make_error(std::string(kPoisonedLock)));
            return Result<void>();
        } else {
            auto result = m_held.with_locked(std::forward<Fn>(fn));
            if (!result) return Result<R>(make_error(std::string(kPoisonedLock)));
            return Result<R>(std::move(*result));
        }
    }

    Guarded<LoadedModel> m_held;
    std::atomic<int> m_waiting{0};  // foreground callers on their way to the lock
};

// The process's slot, created on first use and never destroyed (a loaded
// model is not freed at exit).
ModelSlot& chat_model_slot();

// Waits for the process slot's lock and frees the kept contexts and the
// loaded model, if any; then runs while_locked, when given, with the lock
// still held, so that nothing another holder of the lock does (a load reading
// the model file) falls between the two. while_locked may take the locks the
// order above allows after the slot's. Fails with kPoisonedLock, running
// nothing.
Result<void> unload_chat_model(const std::function<void()>& while_locked = {});

}  // namespace quillon::llama_runtime
