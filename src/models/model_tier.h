#pragma once

// The two sizes of the chat model and the choice between them: the user's
// preference from the settings, or, left to the program, installed memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "storage/records.h"

namespace quillon::models {

enum class ModelTier { Small, Medium };

// "small" or "medium", wherever a tier is written.
std::string_view tier_text(ModelTier tier);
// The tier a text names, compared exactly.
std::optional<ModelTier> tier_from_text(std::string_view text);

// 16 GiB: the automatic choice is medium at or above it, small below it.
inline constexpr std::uint64_t kMediumTierMemoryBytes = std::uint64_t{1} << 34;

// The largest model file each tier is meant for: the small tier serves
// machines below 16 GiB (8 GiB is common), the medium tier machines from
// 16 GiB. The model's weights are mapped whole and the context, the window
// and the rest of the desktop need their share, so a file above half the
// memory a tier's machine typically has starts to push other work out:
// 4 GiB for small (a ~3B model at Q4_K_M is 1.9 GB), 8 GiB for medium (a ~7B
// model at Q4_K_M is 4.7 GB). A larger file is allowed, with a warning.
std::uint64_t tier_model_budget_bytes(ModelTier tier);

// The installed physical memory in bytes, or why it cannot be read. On
// Linux: the memory the kernel has online, or its total when the blocks are
// not exposed; on macOS "hw.memsize".
Result<std::uint64_t> installed_memory_bytes();

// The automatic rule over a memory reading: a failed reading counts as below
// the threshold.
ModelTier tier_for_memory(const Result<std::uint64_t>& memory);
// The automatic rule on this machine.
ModelTier automatic_tier();

// The tier to use now: the preference read afresh from the settings file, or
// the automatic rule. Nothing caches it.
ModelTier resolve_model_tier(const Result<std::filesystem::path>& data_dir);

// What get_model_tier_state reports, gathered from the machine and the disk.
struct TierStateInputs {
    storage::TierPreference preference = storage::TierPreference::Automatic;
    Result<std::uint64_t> memory = make_error("not read");
    bool small_downloaded = false;
    bool medium_downloaded = false;
    // The original file name of the person's own model installed for the
    // tier; none for the server's model or no model.
    std::optional<std::string> small_own_file;
    std::optional<std::string> medium_own_file;
};

// {"current","auto","mediumAllowed","smallDownloaded","mediumDownloaded","ramGb",
// "smallOwnFile","mediumOwnFile"} in this order; an own file is its name or
// null.
std::string tier_state_json(const TierStateInputs& inputs);
struct ModelPlaces;
std::string get_model_tier_state(const ModelPlaces& places);

}  // namespace quillon::models
