#include "chat/model_loader.h"

#include <mutex>
#include <optional>
#include <string>

#include <llama-cpp.h>

#include "chat/prompt_warm_up.h"
#include "llama_runtime/backend.h"
#include "llama_runtime/exit_hook.h"
#include "llama_runtime/model_slot.h"
#include "models/download.h"
#include "models/embed_provision.h"
#include "models/model_files.h"
#include "models/model_update.h"
#include "models/status_report.h"
#include "storage/utf8.h"

namespace quillon::chat {

namespace {

constexpr std::int32_t kOffloadEveryLayer = 2147483647;

// Keeps llama.cpp from printing its progress dots while a model loads.
bool quiet_progress(float, void*) { return true; }

std::optional<std::string> unusable_path_reason(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (auto nul = text.find('\0'); nul != std::string::npos)
        return "null byte in string nul byte found in provided data at position: " + std::to_string(nul);
    if (!storage::is_valid_utf8(text)) return "failed to convert path " + path.string() + " to str";
    return std::nullopt;
}

struct LoadedFile {
    llama_model_ptr model;
    llama_runtime::ChatModelDevice device;
};

Result<LoadedFile> load_model_file(const std::filesystem::path& path) {
    const auto failure = [&](const std::string& reason) {
        return make_error("load_from_file(" + path.string() + "): " + reason);
    };
    if (auto reason = unusable_path_reason(path)) return failure(*reason);

    for (std::int32_t gpu_layers : {kOffloadEveryLayer, 0}) {
        // The backend is checked before each attempt. A failed offloaded
        // attempt is dropped without a word: the load without offload is the
        // fallback for machines without a usable GPU.
        if (!llama_runtime::backend_ready()) return make_error(llama_runtime::kBackendMissing);
        llama_model_params params = llama_model_default_params();
        params.n_gpu_layers = gpu_layers;
        params.progress_callback = quiet_progress;
        // Read, not mapped: on the processor llama.cpp repacks most weights
        // into buffers of its own, and a mapping would keep the file's pages
        // resident beside them, the model held twice (3.85 GB at ready for a
        // 1.8 GB model, 2.1 GB read). Speed is the same either way.
        params.load_mode = LLAMA_LOAD_MODE_NONE;
        if (llama_model_ptr model{llama_model_load_from_file(path.c_str(), params)}) {
            // Without a GPU the first attempt loads on the processor too.
            llama_runtime::ChatModelDevice device;
            if (gpu_layers > 0) device.gpu = llama_runtime::default_offload_device();
            return LoadedFile{std::move(model), std::move(device)};
        }
    }
    return failure("null result from llama cpp");
}

// The embedding model is fetched and loaded in the background once per run,
// after the chat model's first load: the first answer never waits for it.
void start_embedding_task_once(const ChatServices& services) {
    static std::once_flag once;
    std::call_once(once, [&] {
        services.run_blocking([provisioning = services.models] { models::provision_embed_model(provisioning); });
    });
}

void after_first_ready(const ChatServices& services) {
    static std::once_flag once;
    std::call_once(once, [&] {
        services.run_blocking([provisioning = services.models] { models::check_model_update(provisioning); });
    });
}

void run_model_load_task(const ChatServices& services) {
    Result<void> loaded = make_error("model load did not run");
    try {
        loaded = ensure_model_loaded(services);
    } catch (const std::exception& e) {
        loaded = make_error(std::string("model load failed: ") + e.what());
    }
    if (!loaded) {
        models::set_model_status(services.models, app_state::ModelStatus::failed(loaded.error()));
        return;
    }
    models::set_model_status(services.models, app_state::ModelStatus::ready());
    after_first_ready(services);
    start_prompt_warm_up(services);
}

}  // namespace

Result<void> ensure_model_loaded(const ChatServices& services) {
    const models::ModelServices& provisioning = services.models;
    auto outcome = llama_runtime::chat_model_slot().with_loaded([&](llama_runtime::LoadedModel& held) -> Result<void> {
        if (held.model) return {};
        const auto tier = models::resolve_model_tier(provisioning.places.data_dir);
        std::filesystem::path path;
        if (auto found = models::locate_model_file(provisioning.places, tier)) {
            path = *found;
        } else {
            auto request = models::download_request(provisioning, models::DownloadKind::main(tier));
            if (!request) return Error{request.error()};
            auto downloaded = models::download_verified(*request);
            if (!downloaded) return Error{downloaded.error()};
            path = *downloaded;
        }
        models::set_model_status(provisioning, app_state::ModelStatus::loading());
        auto loaded = load_model_file(path);
        if (!loaded) return Error{loaded.error()};
        held.install(std::move(loaded->model), loaded->device);
        // After the first successful load of the process (each has its own
        // one-shot guard, which makes later calls do nothing).
        start_embedding_task_once(services);
        llama_runtime::register_exit_hook_once();
        return {};
    });
    if (!outcome) return Error{outcome.error()};
    return std::move(*outcome);
}

void start_model_load(const ChatServices& services) {
    services.run_blocking([services] { run_model_load_task(services); });
}

void retry_model_load(const ChatServices& services) {
    models::set_model_status(services.models, app_state::ModelStatus::loading());
    start_model_load(services);
}

Result<void> reload_model(const ChatServices& services) {
    services.models.state->request_cancel();
    if (auto unloaded = llama_runtime::unload_chat_model(); !unloaded) return unloaded;
    models::set_model_status(services.models, app_state::ModelStatus::loading());
    start_model_load(services);
    return {};
}

}  // namespace quillon::chat
