#pragma once

// A value reachable only under its lock, with poisoning: when an exception
// leaves the locked region, the holder ended abnormally and the value may be
// half-updated, so every later access is refused for the rest of the process.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillon::inline common {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : m_value(std::move(initial)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs fn(T&) under the lock and returns its result, or nullopt without
    // running it when the lock is poisoned. An exception escaping fn poisons
    // the lock and is rethrown. For a void fn the result is true when it ran.
    template <class Fn>
    auto with_locked(Fn&& fn) {
        using R = std::invoke_result_t<Fn, T&>;
        std::lock_guard lock(m_mutex);
        if constexpr (std::is_void_v<R>) {
            if (m_poisoned) return false;
            run_poisoning_on_throw([&] { std::forward<Fn>(fn)(m_value); });
            return true;
        } else {
            if (m_poisoned) return std::optional<R>{};
            std::optional<R> result;
            run_poisoning_on_throw([&] { result.emplace(std::forward<Fn>(fn)(m_value)); });
            return result;
        }
    }

    bool poisoned() const {
        std::lock_guard lock(m_mutex);
        return m_poisoned;
    }

private:
    template <class Body>
    void run_poisoning_on_throw(Body&& body) {
        try {
            body();
        } catch (...) {
            m_poisoned = true;
            throw;
        }
    }

    mutable std::mutex m_mutex;
    T m_value{};          // guarded by m_mutex
    bool m_poisoned = false;  // guarded by m_mutex
};

}  // namespace quillon::common
