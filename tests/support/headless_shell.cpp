/*
 * Runs commands against a shell core without a window and keeps the emitted events. The
 * constructor joins the core to a recording sink and a fixed data directory; invoke then passes a
 * request to the dispatcher and blocks until it is answered or time runs out.
 */
#include "support/headless_shell.h"

#include <future>

namespace quillon::runtime {

void RecordingEventSink::deliver(std::string event, std::string payload_json) {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::move(event), std::move(payload_json)});
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

namespace {

DataDirResolver fixed_data_dir(std::optional<std::filesystem::path> data_dir) {
    if (data_dir) return [dir = *data_dir]() -> Result<std::filesystem::path> { return dir; };
    return []() -> Result<std::filesystem::path> { return make_error("no home directory found for the current user"); };
}

}  // namespace

HeadlessShell::HeadlessShell(ShellConfig config, HeadlessPlaces places, CommandDispatcher dispatcher)
    : m_events(std::make_shared<RecordingEventSink>()),
      m_app([&] {
          // m_events is declared before m_app in the class, so the sink already exists here.
          auto core = make_shell_core(std::move(config), m_events, fixed_data_dir(std::move(places.data_dir)));
          core->resource_dir = std::move(places.resource_dir);
          core->executable_dir = std::move(places.executable_dir);
          return core;
      }()),
      m_dispatcher(std::move(dispatcher)) {}

CommandAnswer HeadlessShell::invoke(const std::string& command, nlohmann::json args,
                                    std::chrono::milliseconds timeout) const {
    // The responder shares ownership of the promise, because an answer may still arrive after
    // invoke has timed out and returned.
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    CommandRequest request{command, std::move(args),
                           Responder([answer](CommandAnswer a) { answer->set_value(std::move(a)); })};
    // A command the dispatcher does not take is answered here, so the caller need not wait for the
    // time-out.
    if (!m_dispatcher(request, m_app)) request.responder.fail(unknown_command_error(command));
    if (future.wait_for(timeout) != std::future_status::ready)
        return {CommandAnswer::Kind::Error, "headless shell: no answer within the time-out"};
    return future.get();
}

}  // namespace quillon::runtime
