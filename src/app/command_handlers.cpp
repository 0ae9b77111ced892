/*
 * Carries out the page's commands for the model, the saved records, links and answer generation.
 * Short commands return their JSON text or an error directly, most of them by handing over to a
 * helper or another module. The two start functions decode the request and take its place in order
 * on the dispatching thread, then answer through the responder from the blocking pool. That order
 * matters: a ticket or turn taken inside the task would follow the pool's scheduling and not the
 * order of the requests.
 */
#include "app/command_handlers.h"

#include <nlohmann/json.hpp>

#include "app/build_settings.h"
#include "app/external_links.h"
#include "app/services.h"
#include "app_state/app_state.h"
#include "chat/generation.h"
#include "chat/model_loader.h"
#include "llama_runtime/chat_model_device.h"
#include "models/model_tier.h"
#include "models/model_update.h"
#include "storage/atomic_file.h"
#include "storage/data_path.h"

namespace quillon::app {

namespace {

// JSON text, not an absent value: the answer of commands that have nothing to tell beyond success.
const std::string kNull = "null";

using RecordPath = Result<std::filesystem::path> (*)(const Result<std::filesystem::path>& data_dir);

// path_of receives the data directory's Result unopened, so a failed directory lookup reaches the
// page through the path function's own error.
Result<std::string> load_record(const runtime::AppHandle& app, RecordPath path_of) {
    auto path = path_of(app.app_local_data_dir());
    if (!path) return Error{path.error()};
    auto text = storage::load_record_text(*path);
    if (!text) return Error{text.error()};
    // The record's text is sent as one JSON string and is not parsed here: a file holding {"a":1}
    // arrives as "{\"a\":1}", and the page must parse it itself.
    return nlohmann::json(std::move(*text)).dump();
}

// The counterpart of load_record: "data" is the record's text as a string, handed on without a
// look at its content. A missing argument fails before any path is worked out.
Result<std::string> save_record(const CommandArgs& args, const runtime::AppHandle& app, RecordPath path_of) {
    auto data = args.required_string("data");
    if (!data) return Error{data.error()};
    auto path = path_of(app.app_local_data_dir());
    if (!path) return Error{path.error()};
    if (auto saved = storage::save_record_text(*path, *data); !saved) return Error{saved.error()};
    return kNull;
}

Result<std::string> open_link(const CommandArgs& args, bool (*allowed)(std::string_view)) {
    auto url = args.required_string("url");
    if (!url) return Error{url.error()};
    // The check stands before the system's opener, so a refused address never gets there. The
    // predicate is a plain function pointer; a lambda passed as one cannot capture anything.
    if (!allowed(*url)) return make_error(std::string(kUrlRefused));
    if (auto opened = open_in_system(*url, kSystemOpenCommand); !opened) return Error{opened.error()};
    return kNull;
}

// Answers with what a long job gives: its JSON text, its error, or a
// thrown exception's text ("join error: …", as a task that failed to join).
template <class Job>
void answer_from(const runtime::Responder& responder, std::string_view what, Job&& job) {
    runtime::respond_with(responder, std::forward<Job>(job), [&](const char* thrown) {
        // thrown is null when the exception has no text to give; the job's name then fills the
        // message, as in "join error: the generation ended abnormally".
        return thrown ? std::string("join error: ") + thrown : "join error: the " + std::string(what) + " ended abnormally";
    });
}

}  // namespace

// Only records the request and answers null at once, whether or not a generation is running; it
// does not wait for one to end.
Result<std::string> handle_cancel_generation(const CommandArgs&, const runtime::AppHandle& app) {
    app.state<app_state::AppState>().request_cancel();
    return kNull;
}

Result<std::string> handle_get_model_status(const CommandArgs&, const runtime::AppHandle& app) {
    return app_state::to_json(app.state<app_state::AppState>().model_status());
}

Result<std::string> handle_get_compute_device(const CommandArgs&, const runtime::AppHandle&) {
    nlohmann::ordered_json json;
    const auto device = llama_runtime::chat_model_device();
    // Three shapes: a null "device" when none is reported, "gpu" with the device's description, or
    // "cpu" with the variant of the CPU backend. Only the GPU shape has "name" and only the CPU
    // shape has "cpuVariant".
    if (!device) {
        json["device"] = nullptr;
    } else if (device->gpu) {
        json["device"] = "gpu";
        json["name"] = device->gpu->description;
    } else {
        json["device"] = "cpu";
        json["cpuVariant"] = llama_runtime::cpu_backend_variant();
    }
    // The description comes from outside this program's control, so bytes that are not UTF-8 are
    // replaced instead of making dump throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The null answer does not tell whether the model loaded, unlike reload_model below, which passes
// its error on.
Result<std::string> handle_retry_model_load(const CommandArgs&, const runtime::AppHandle& app) {
    chat::retry_model_load(chat_services(app));
    return kNull;
}

Result<std::string> handle_get_model_tier_state(const CommandArgs&, const runtime::AppHandle& app) {
    return models::get_model_tier_state(model_places(app));
}

Result<std::string> handle_get_model_update(const CommandArgs&, const runtime::AppHandle& app) {
    auto update = app.state<app_state::AppState>().pending_update();
    if (!update) return kNull;
    // The announcement is wrapped as a JSON string, so a page that expects structure inside it has
    // to parse that string again. Null means that none is pending.
    return nlohmann::json(*update).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> handle_reload_model(const CommandArgs&, const runtime::AppHandle& app) {
    if (auto reloaded = chat::reload_model(chat_services(app)); !reloaded) return Error{reloaded.error()};
    return kNull;
}

Result<std::string> handle_update_model(const CommandArgs&, const runtime::AppHandle& app) {
    if (auto updated = models::update_model(model_services(app)); !updated) return Error{updated.error()};
    return kNull;
}

// The six load and save commands differ only in the path function they pass; everything else about
// a record is settled in load_record and save_record.
Result<std::string> handle_load_settings(const CommandArgs&, const runtime::AppHandle& app) {
    return load_record(app, storage::settings_path);
}
Result<std::string> handle_save_settings(const CommandArgs& args, const runtime::AppHandle& app) {
    return save_record(args, app, storage::settings_path);
}
Result<std::string> handle_load_profile(const CommandArgs&, const runtime::AppHandle& app) {
    return load_record(app, storage::profile_path);
}
Result<std::string> handle_save_profile(const CommandArgs& args, const runtime::AppHandle& app) {
    return save_record(args, app, storage::profile_path);
}
Result<std::string> handle_load_conversations(const CommandArgs&, const runtime::AppHandle& app) {
    return load_record(app, storage::conversations_path);
}
Result<std::string> handle_save_conversations(const CommandArgs& args, const runtime::AppHandle& app) {
    return save_record(args, app, storage::conversations_path);
}

// Differs from open_external_url only in its rule: this one ties the address to the vendor's host.
// The lambda exists to supply that host, as open_link passes the address alone.
Result<std::string> handle_open_url(const CommandArgs& args, const runtime::AppHandle&) {
    return open_link(args, [](std::string_view url) { return vendor_link_allowed(url, kVendorSiteHost); });
}

Result<std::string> handle_open_external_url(const CommandArgs& args, const runtime::AppHandle&) {
    return open_link(args, external_link_allowed);
}

void start_generate(const nlohmann::json& args, const runtime::Responder& responder, const runtime::AppHandle& app) {
    // Decoded here, once: the task takes the request, never a copy of the
    // arguments' JSON.
    auto decoded = decode_generate_args(args);
    // A request that fails to decode is answered here and takes no ticket.
    if (!decoded) {
        responder.fail(decoded.error());
        return;
    }
    // The ticket is taken here, on the thread that dispatches commands, so a
    // Stop dispatched after this request covers it even before its task runs.
    std::uint64_t ticket = 0;
    try {
        ticket = app.state<app_state::AppState>().issue_generation_ticket();
    } catch (const std::exception& e) {
        // Without the application state the request cannot run at all.
        responder.fail(std::string("join error: ") + e.what());
        return;
    }
    // mutable matters: without it the captured request would be const, and the std::move into the
    // inner task would quietly copy it. The responder and app are copied because the references
    // end when this function returns.
    app.runtime().spawn([request = std::move(*decoded), responder, app, ticket]() mutable {
        // The task thread only hands over: the generation, which waits for the
        // model and may run for minutes, answers from the blocking pool.
        app.runtime().run_blocking([request = std::move(request), responder, app, ticket] {
            answer_from(responder, "generation", [&]() -> Result<std::string> {
                chat::GenerationOptions options;
                // The ticket travels with the request, tying this generation to its place among
                // the commands rather than to the moment it starts.
                options.cancel_ticket = ticket;
                auto answer = chat::generate_answer(chat_services(app), request, options);
                if (!answer) return Error{answer.error()};
                return nlohmann::json(std::move(*answer)).dump();
            });
        });
    });
}

void start_prepare_answer(const nlohmann::json& args, const runtime::Responder& responder, const runtime::AppHandle& app) {
    auto decoded = decode_generate_args(args, "prepare_answer");
    // Returns before a turn is taken, so a malformed request does not supersede the preparation
    // already under way.
    if (!decoded) {
        responder.fail(decoded.error());
        return;
    }
    // Taken here, in dispatch order, so that the preparation of a later draft
    // supersedes this one even before either task runs.
    const std::uint64_t turn = chat::begin_answer_preparation();
    // Goes straight to the blocking pool, without the task in between that start_generate uses.
    // The request is only read there, so this lambda need not be mutable.
    app.runtime().run_blocking([request = std::move(*decoded), responder, app, turn] {
        answer_from(responder, "preparation", [&]() -> Result<std::string> {
            auto prepared = chat::prepare_answer(chat_services(app), request, turn);
            if (!prepared) return Error{prepared.error()};
            // The page learns only that the preparation ended without an error; nothing of what
            // was prepared is sent back.
            return std::string(kNull);
        });
    });
}

}  // namespace quillon::app
