#include "shell/headless_shell.h"

#include <future>

#include "shell/paths.h"

namespace quillon::shell {

void RecordingEventSink::deliver(std::string event, std::string payload_json) {
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::move(event), std::move(payload_json)});
    }
    m_changed.notify_all();
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

bool RecordingEventSink::wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

namespace {

std::shared_ptr<ShellCore> make_core(ShellConfig config, std::optional<std::filesystem::path> data_dir,
                                     std::shared_ptr<EventSink> events) {
    auto core = std::make_shared<ShellCore>();
    core->config = std::move(config);
    core->events = std::move(events);
    if (data_dir) {
        core->data_dir = [dir = *data_dir]() -> Result<std::filesystem::path> { return dir; };
    } else {
        core->data_dir = []() -> Result<std::filesystem::path> { return make_error("no home directory found for the current user"); };
    }
    core->executable_dir = executable_dir();
    core->resource_dir = resource_dir_for(core->executable_dir, core->config.identifier);
    return core;
}

}  // namespace

HeadlessShell::HeadlessShell(ShellConfig config, std::optional<std::filesystem::path> data_dir,
                             CommandDispatcher dispatcher)
    : m_events(std::make_shared<RecordingEventSink>()),
      m_app(make_core(std::move(config), std::move(data_dir), m_events)),
      m_dispatcher(std::move(dispatcher)) {}

CommandAnswer HeadlessShell::invoke(const std::string& command, nlohmann::json args,
                                    std::chrono::milliseconds timeout) const {
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    CommandRequest request{command, std::move(args),
                           Responder([answer](CommandAnswer a) { answer->set_value(std::move(a)); })};
    if (!m_dispatcher(request, m_app)) request.responder.fail(unknown_command_error(command));
    if (future.wait_for(timeout) != std::future_status::ready)
        return {CommandAnswer::Kind::Error, "headless shell: no answer within the time-out"};
    return future.get();
}

}  // namespace quillon::shell
