#include "app/dispatcher.h"

#include <array>
#include <string_view>

#include "app/command_handlers.h"

namespace quillon::app {

namespace {

struct Route {
    std::string_view name;
    CommandHandler handler;
};

constexpr std::array kRoutes = {
    Route{"cancel_generation", handle_cancel_generation},
    Route{"get_model_status", handle_get_model_status},
    Route{"load_settings", handle_load_settings},
    Route{"save_settings", handle_save_settings},
    Route{"load_profile", handle_load_profile},
    Route{"save_profile", handle_save_profile},
    Route{"load_conversations", handle_load_conversations},
    Route{"save_conversations", handle_save_conversations},
    Route{"open_url", handle_open_url},
    Route{"open_external_url", handle_open_external_url},
};

}  // namespace

bool dispatch_command(shell::CommandRequest& request, const shell::AppHandle& app) {
    for (const auto& route : kRoutes) {
        if (route.name != request.command) continue;
        try {
            auto answer = route.handler(CommandArgs(request.command, request.args), app);
            if (answer) {
                request.responder.succeed_json(std::move(*answer));
            } else {
                request.responder.fail(answer.error());
            }
        } catch (const std::exception& e) {
            request.responder.fail("command " + request.command + " failed: " + e.what());
        } catch (...) {
            request.responder.fail("command " + request.command + " failed");
        }
        return true;
    }
    return false;
}

}  // namespace quillon::app
