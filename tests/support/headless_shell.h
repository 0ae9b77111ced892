#pragma once

// The shell without a window: the same dispatcher, state and runtime, with
// emitted events recorded. Lets every command be exercised without a display.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/app_handle.h"
#include "runtime/command.h"

namespace quillon::runtime {

struct RecordedEvent {
    std::string name;
    std::string payload_json;
};

class RecordingEventSink : public EventSink {
public:
    void deliver(std::string event, std::string payload_json) override;
    std::vector<RecordedEvent> events() const;

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedEvent> m_events;  // guarded by m_mutex
};

// Where a headless application finds its files.
struct HeadlessPlaces {
    std::optional<std::filesystem::path> data_dir;  // nullopt: cannot be resolved
    std::filesystem::path resource_dir;             // empty: not known
    std::filesystem::path executable_dir;           // empty: not known
};

class HeadlessShell {
public:
    HeadlessShell(ShellConfig config, HeadlessPlaces places, CommandDispatcher dispatcher);

    const AppHandle& app() const { return m_app; }
    Result<void> run_setup(const SetupStep& setup) const { return setup(m_app); }

    // Sends a request as the window would and waits for its answer.
    CommandAnswer invoke(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    std::vector<RecordedEvent> events() const { return m_events->events(); }
    // Waits for every task and piece of blocking work the application started.
    bool wait_until_idle(std::chrono::milliseconds timeout) const { return m_app.runtime().wait_until_idle(timeout); }

private:
    std::shared_ptr<RecordingEventSink> m_events;
    AppHandle m_app;
    CommandDispatcher m_dispatcher;
};

}  // namespace quillon::runtime
