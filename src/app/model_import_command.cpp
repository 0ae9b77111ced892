/*
 * Lets the person pick a model file and installs it for a tier, in two stages. The calling thread
 * settles the tier and runs the dialog, so a bad argument or a cancel is answered without starting
 * a job. The blocking pool then does the import and answers with its outcome. Each stage turns
 * standard exceptions into an error answer of its own, because nothing is returned to the
 * dispatcher.
 */
#include "app/model_import_command.h"

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "app/services.h"
#include "chat/own_model.h"
#include "runtime/file_dialogs.h"

namespace quillon::app {

namespace {

constexpr std::string_view kCommand = "import_model_file";

// Three outcomes: an argument of the wrong kind is an error, a missing one takes the tier resolved
// from the data directory, and a given text must name a known tier.
Result<models::ModelTier> requested_tier(const nlohmann::json& args, const runtime::AppHandle& app) {
    auto named = CommandArgs(kCommand, args).optional_string("tier");
    if (!named) return Error{named.error()};
    if (!*named) return models::resolve_model_tier(app.app_local_data_dir());
    auto tier = models::tier_from_text(**named);
    if (!tier)
        return make_error("invalid args `tier` for command `import_model_file`: expected \"small\" or \"medium\"");
    return *tier;
}

std::string answer_json(const chat::ImportedOwnModel& imported) {
    // The ordered variant keeps the keys in the order they are assigned; plain json would sort
    // them by name.
    nlohmann::ordered_json answer;
    answer["tier"] = models::tier_text(imported.tier);
    answer["name"] = imported.name;
    answer["method"] = imported.method == models::InstallMethod::Reflink ? "reflink" : "copy";
    // A default-constructed JSON value is null, so the key is present even without a warning.
    answer["warning"] = imported.warning ? nlohmann::ordered_json(*imported.warning) : nlohmann::ordered_json();
    answer["reloading"] = imported.reloading;
    // A file name need not be UTF-8.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void start_import_model_file(const nlohmann::json& args, const runtime::Responder& responder,
                             const runtime::AppHandle& app) {
    // Declared outside the try block because the job below needs both values after it.
    std::optional<std::filesystem::path> chosen;
    models::ModelTier tier = models::ModelTier::Small;
    try {
        auto requested = requested_tier(args, app);
        if (!requested) {
            responder.fail(requested.error());
            return;
        }
        tier = *requested;
        // The dialog is modal on the main thread, where the window is.
        chosen = app.state<runtime::FileDialogs>().choose_open_file("Выберите файл модели GGUF", "Модели GGUF (*.gguf)",
                                                                  "*.gguf");
    } catch (const std::exception& e) {
        responder.fail("command import_model_file failed: " + std::string(e.what()));
        return;
    }
    if (!chosen) {
        responder.succeed_json("null");
        return;
    }
    // The job outlives this call, so it captures by value: the responder and handle are copied and
    // the path is moved in.
    app.runtime().run_blocking([responder, app, tier, chosen = std::move(*chosen)] {
        try {
            auto imported = chat::import_own_model(chat_services(app), chat::OwnModelImport{tier, chosen, std::nullopt});
            if (imported) {
                responder.succeed_json(answer_json(*imported));
            } else {
                responder.fail(imported.error());
            }
        } catch (const std::exception& e) {
            responder.fail("command import_model_file failed: " + std::string(e.what()));
        }
    });
}

}  // namespace quillon::app
