#pragma once

// The application handle: what the top of the program (the commands and
// set-up, in src/app) reaches the application through; the layers below take
// only what app/services.h builds from it. Copies are cheap and share one
// application; any thread may use one.

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/result.h"
#include "runtime/event_sink.h"
#include "runtime/shell_config.h"
#include "runtime/state_registry.h"
#include "runtime/task_runtime.h"

namespace quillon::runtime {

using DataDirResolver = std::function<Result<std::filesystem::path>()>;

// Everything one application shares. Built by a shell (the window or the
// headless one) and owned by every handle.
struct ShellCore {
    ShellConfig config;
    StateRegistry states;
    TaskRuntime runtime;
    std::shared_ptr<EventSink> events;
    DataDirResolver data_dir;
    std::filesystem::path resource_dir;
    std::filesystem::path executable_dir;
};

// A core for config: events go to events, the data directory comes from
// data_dir, and the executable and resource directories are this process's.
std::shared_ptr<ShellCore> make_shell_core(ShellConfig config, std::shared_ptr<EventSink> events,
                                           DataDirResolver data_dir);

// Thrown by AppHandle::state() for a type that was never registered; the
// dispatcher turns it into an error answer.
class StateNotManaged : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<ShellCore> core) : m_core(std::move(core)) {}

    const ShellConfig& config() const { return m_core->config; }

    // Sends an event to every window. payload_json is JSON text. Never blocks
    // on the page; a failure to deliver is dropped.
    void emit(std::string_view event, std::string payload_json) const {
        m_core->events->deliver(std::string(event), std::move(payload_json));
    }

    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return m_core->states.manage(std::move(value));
    }

    // The registered T; throws StateNotManaged when there is none.
    template <class T>
    T& state() const {
        return *shared_state<T>();
    }
    // The same as a shared owner, for what outlives the call.
    template <class T>
    std::shared_ptr<T> shared_state() const {
        auto found = m_core->states.find<T>();
        if (!found) throw StateNotManaged(std::string("state not managed: ") + typeid(T).name());
        return found;
    }

    // The per-user data directory, or why it cannot be determined.
    Result<std::filesystem::path> app_local_data_dir() const { return m_core->data_dir(); }
    const std::filesystem::path& resource_dir() const { return m_core->resource_dir; }
    const std::filesystem::path& executable_dir() const { return m_core->executable_dir; }

    TaskRuntime& runtime() const { return m_core->runtime; }

private:
    std::shared_ptr<ShellCore> m_core;
};

// Runs once when the shell is ready, before the first request is handled. An
// error aborts start-up with its text.
using SetupStep = std::function<Result<void>(const AppHandle& app)>;

}  // namespace quillon::runtime
