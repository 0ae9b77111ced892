#include "runtime/app_handle.h"

#include "runtime/paths.h"

namespace quillon::runtime {

std::shared_ptr<ShellCore> make_shell_core(ShellConfig config, std::shared_ptr<EventSink> events,
                                           DataDirResolver data_dir) {
    auto core = std::make_shared<ShellCore>();
    core->config = std::move(config);
    core->events = std::move(events);
    core->data_dir = std::move(data_dir);
    core->executable_dir = executable_dir();
    core->resource_dir = resource_dir_for(core->executable_dir, core->config.identifier);
    return core;
}

}  // namespace quillon::runtime
