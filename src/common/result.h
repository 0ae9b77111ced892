#pragma once

// Errors as values at module boundaries. The error is the user-visible text
// that a command answers with or that a "failed" status carries, for example
// "read(/home/u/.local/share/ru.quillon.almanar/settings.json): Is a directory".

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace quillon::inline common {

// The failure side of a Result: one line of text.
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error.message)) {}

    bool has_value() const { return m_value.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(m_value); }
    const T& value() const& { assert(has_value()); return std::get<0>(m_value); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(m_value)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { assert(!has_value()); return std::get<1>(m_value); }

private:
    std::variant<T, std::string> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    const std::string& error() const { assert(m_failed); return m_error; }

private:
    std::string m_error;
    bool m_failed = false;
};

}  // namespace quillon::common
