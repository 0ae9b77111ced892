/*
 * Matches a request's command name against four commands that start their own work, then a table
 * of handlers run in place, then a table of handlers run on the pool for blocking work. For the
 * two tables the handler's result, or an exception's text, reaches the page through the request's
 * responder. A name found nowhere leaves the request unanswered and yields false.
 */
#include "app/dispatcher.h"

#include <array>
#include <string_view>

#include "app/attachment_commands.h"
#include "app/command_handlers.h"
#include "app/document_commands.h"
#include "app/model_import_command.h"
#include "app/reference_commands.h"

namespace quillon::app {

namespace {

struct Route {
    std::string_view name;
    CommandHandler handler;
};

// These handlers finish before dispatch_command returns, so one that waits on a lock or a slow
// disk holds up the calling thread; such a handler belongs in kDeferredRoutes.
constexpr std::array kRoutes = {
    Route{"cancel_generation", handle_cancel_generation},
    Route{"get_model_status", handle_get_model_status},
    Route{"get_compute_device", handle_get_compute_device},
    Route{"retry_model_load", handle_retry_model_load},
    Route{"get_model_tier_state", handle_get_model_tier_state},
    Route{"get_model_update", handle_get_model_update},
    Route{"load_settings", handle_load_settings},
    Route{"save_settings", handle_save_settings},
    Route{"load_profile", handle_load_profile},
    Route{"save_profile", handle_save_profile},
    Route{"load_conversations", handle_load_conversations},
    Route{"save_conversations", handle_save_conversations},
    Route{"open_url", handle_open_url},
    Route{"open_external_url", handle_open_external_url},
    Route{"list_reference", handle_list_reference},
    Route{"get_reference_passage", handle_get_reference_passage},
    Route{"list_templates", handle_list_templates},
    // The save dialog runs modally on the main thread, where the window is.
    Route{"save_text_file", handle_save_text_file},
    Route{"cancel_attachment", handle_cancel_attachment},
};

// DeferredCommandHandler is an alias of CommandHandler, so the compiler accepts a handler in
// either table; the table alone decides which thread runs it.
struct DeferredRoute {
    std::string_view name;
    DeferredCommandHandler handler;
};

constexpr std::array kDeferredRoutes = {
    DeferredRoute{"reload_model", handle_reload_model},
    DeferredRoute{"update_model", handle_update_model},
    DeferredRoute{"search_reference", handle_search_reference},
    // Records of up to 300 pages are read from the disk.
    DeferredRoute{"list_documents", handle_list_documents},
    DeferredRoute{"get_document_page", handle_get_document_page},
    DeferredRoute{"remove_document", handle_remove_document},
    DeferredRoute{"remove_conversation_documents", handle_remove_conversation_documents},
};

// Runs body and answers with its outcome; an exception becomes an error
// answer, never a crash.
template <class Body>
void answer_with(const runtime::Responder& responder, const std::string& command, Body&& body) {
    // With a message the text reads "command load_settings failed: disk full"; a null what drops
    // the colon and the rest.
    runtime::respond_with(responder, std::forward<Body>(body), [&](const char* what) {
        return "command " + command + " failed" + (what ? std::string(": ") + what : std::string());
    });
}

}  // namespace

bool dispatch_command(runtime::CommandRequest& request, const runtime::AppHandle& app) {
    // The four start_ functions take the responder itself, because their answer may come long
    // after this function has returned true.
    if (request.command == "generate") {
        start_generate(request.args, request.responder, app);
        return true;
    }
    if (request.command == "attach_document") {
        start_attach_document(request.args, request.responder, app);
        return true;
    }
    if (request.command == "prepare_answer") {
        start_prepare_answer(request.args, request.responder, app);
        return true;
    }
    if (request.command == "import_model_file") {
        start_import_model_file(request.args, request.responder, app);
        return true;
    }
    for (const auto& route : kRoutes) {
        if (route.name != request.command) continue;
        // CommandArgs is built inside the body, so anything its construction throws is answered
        // like a failure of the handler.
        answer_with(request.responder, request.command,
                    [&] { return route.handler(CommandArgs(request.command, request.args), app); });
        return true;
    }
    for (const auto& route : kDeferredRoutes) {
        if (route.name != request.command) continue;
        // The job can outlive the request, so it owns all it uses. The arguments are moved out,
        // which is why request is not const; returning right after keeps the emptied value from
        // being read.
        app.runtime().run_blocking([handler = route.handler, responder = request.responder,
                                      command = request.command, args = std::move(request.args), app] {
            answer_with(responder, command, [&] { return handler(CommandArgs(command, args), app); });
        });
        return true;
    }
    return false;
}

}  // namespace quillon::app
