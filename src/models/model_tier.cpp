#include "models/model_tier.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <sys/sysinfo.h>
#endif

#include "models/model_files.h"
#include "storage/file_ops.h"

namespace quillon::models {

std::string_view tier_text(ModelTier tier) { return tier == ModelTier::Medium ? "medium" : "small"; }

std::optional<ModelTier> tier_from_text(std::string_view text) {
    if (text == "small") return ModelTier::Small;
    if (text == "medium") return ModelTier::Medium;
    return std::nullopt;
}

Result<std::uint64_t> installed_memory_bytes() {
#if defined(__APPLE__)
    std::uint64_t bytes = 0;
    std::size_t size = sizeof bytes;
    if (::sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0)
        return make_error("hw.memsize: " + storage::os_error_text(errno));
    if (size != sizeof bytes) return make_error("hw.memsize: unexpected size");
    return bytes;
#else
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return make_error("sysinfo: " + storage::os_error_text(errno));
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
#endif
}

ModelTier tier_for_memory(const Result<std::uint64_t>& memory) {
    return memory && *memory >= kMediumTierMemoryBytes ? ModelTier::Medium : ModelTier::Small;
}

ModelTier automatic_tier() { return tier_for_memory(installed_memory_bytes()); }

namespace {

std::optional<ModelTier> preferred_tier(storage::TierPreference preference) {
    switch (preference) {
        case storage::TierPreference::Small:
            return ModelTier::Small;
        case storage::TierPreference::Medium:
            return ModelTier::Medium;
        case storage::TierPreference::Automatic:
            break;
    }
    return std::nullopt;
}

}  // namespace

ModelTier resolve_model_tier(const shell::AppHandle& app) {
    if (auto chosen = preferred_tier(storage::read_model_tier_preference(app))) return *chosen;
    return automatic_tier();
}

std::string tier_state_json(const TierStateInputs& inputs) {
    auto chosen = preferred_tier(inputs.preference);
    ModelTier current = chosen ? *chosen : tier_for_memory(inputs.memory);
    nlohmann::ordered_json state;
    state["current"] = tier_text(current);
    state["auto"] = !chosen.has_value();
    state["mediumAllowed"] = true;
    state["smallDownloaded"] = inputs.small_downloaded;
    state["mediumDownloaded"] = inputs.medium_downloaded;
    state["ramGb"] = inputs.memory ? (*inputs.memory >> 30) : std::uint64_t{0};
    return state.dump();
}

std::string get_model_tier_state(const shell::AppHandle& app) {
    TierStateInputs inputs;
    inputs.preference = storage::read_model_tier_preference(app);
    inputs.memory = installed_memory_bytes();
    inputs.small_downloaded = locate_model_file(app, ModelTier::Small).has_value();
    inputs.medium_downloaded = locate_model_file(app, ModelTier::Medium).has_value();
    return tier_state_json(inputs);
}

}  // namespace quillon::models
