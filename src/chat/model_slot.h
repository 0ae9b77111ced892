#pragma once

// The one loaded chat model of the process, behind its lock. The lock
// serialises loading (including a first-run download), generation and
// unloading.
//
// Lock order: the model slot first; while holding it a caller may take one
// application-state lock or one retrieval lock, never the reverse.

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <llama-cpp.h>

#include "common/guarded.h"
#include "common/result.h"

namespace quillon::chat {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

class ModelSlot {
public:
    // Runs fn(llama_model_ptr&) with the lock held; an empty pointer means no
    // model is loaded. Whoever empties the slot frees the model (the pointer
    // owns it). Fails with kPoisonedLock, without running fn, once a holder
    // has ended abnormally: an exception that escapes fn poisons the slot for
    // the rest of the process and is rethrown.
    template <class Fn>
    auto with_locked(Fn&& fn) {
        using R = std::invoke_result_t<Fn, llama_model_ptr&>;
        if constexpr (std::is_void_v<R>) {
            if (!m_model.with_locked(std::forward<Fn>(fn))) return Result<void>(make_error(std::string(kPoisonedLock)));
            return Result<void>();
        } else {
            auto result = m_model.with_locked(std::forward<Fn>(fn));
            if (!result) return Result<R>(make_error(std::string(kPoisonedLock)));
            return Result<R>(std::move(*result));
        }
    }

    bool poisoned() const { return m_model.poisoned(); }

private:
    Guarded<llama_model_ptr> m_model;
};

// The process's slot, created on first use and never destroyed (a loaded
// model is not freed at exit).
ModelSlot& chat_model_slot();

// Waits for the process slot's lock and frees the loaded model, if any; then
// runs while_locked, when given, with the lock still held, so that nothing
// another holder of the lock does (a load reading the model file) falls
// between the two. while_locked may take the locks the order above allows
// after the slot's. Fails with kPoisonedLock, running nothing.
Result<void> unload_chat_model(const std::function<void()>& while_locked = {});

}  // namespace quillon::chat
