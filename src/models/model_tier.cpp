/*
 * Decides which model tier to use and reports that choice as JSON. A stored preference wins;
 * without one, installed memory is compared with a threshold. On Linux memory comes from the
 * kernel's hot-plug blocks, with sysinfo as the fallback, and on macOS from sysctl. Failure to
 * measure is carried as a result down to the tier rule, which then picks the small tier.
 */
#include "models/model_tier.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <sys/sysinfo.h>
#endif

#include "models/local_model.h"
#include "models/model_files.h"
#include "storage/data_path.h"
#include "storage/file_ops.h"

namespace quillon::models {

std::string_view tier_text(ModelTier tier) { return tier == ModelTier::Medium ? "medium" : "small"; }

std::optional<ModelTier> tier_from_text(std::string_view text) {
    if (text == "small") return ModelTier::Small;
    if (text == "medium") return ModelTier::Medium;
    return std::nullopt;
}

std::uint64_t tier_model_budget_bytes(ModelTier tier) {
    // The shift is done in 64 bits because 8 << 30 (8,589,934,592) does not fit a 32-bit int, and
    // neither does 4 << 30.
    return tier == ModelTier::Medium ? std::uint64_t{8} << 30 : std::uint64_t{4} << 30;
}

#if !defined(__APPLE__)
namespace {

std::string first_line_of(const std::filesystem::path& path) {
    // A file that cannot be opened yields an empty line, which the callers below treat as no
    // usable value.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The memory the kernel has online, counted in its hot-plug blocks. Unlike
// the total it reports for use (MemTotal), this includes what firmware and
// the kernel itself keep back, so a 16 GiB machine reads as 16 GiB, as the
// installed-memory query of other systems does. Not every kernel exposes the
// blocks (containers, some virtual machines): then none.
std::optional<std::uint64_t> online_memory_block_bytes() {
    const std::filesystem::path root = "/sys/devices/system/memory";
    std::uint64_t block_size = 0;
    try {
        // The kernel writes this size in hex without a prefix: "8000000" is 134,217,728 bytes, or
        // 128 MiB, so 128 online blocks make 16 GiB. An empty or malformed line makes stoull
        // throw, which ends in none.
        block_size = std::stoull(first_line_of(root / "block_size_bytes"), nullptr, 16);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::uint64_t blocks = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const auto name = entry.path().filename().string();
        // Accepts "memory0" or "memory12" and skips other entries of the directory. The length
        // test is needed because a bare "memory" has no character after position 6 for the digit
        // search to reject.
        if (!name.starts_with("memory") || name.size() == 6 || name.find_first_not_of("0123456789", 6) != std::string::npos)
            continue;
        if (first_line_of(entry.path() / "state") == "online") ++blocks;
    }
    // Zero is turned into none so that the caller tries sysinfo instead of taking it for a
    // measured amount.
    if (ec || blocks == 0 || block_size == 0) return std::nullopt;
    return blocks * block_size;
}

}  // namespace
#endif

Result<std::uint64_t> installed_memory_bytes() {
#if defined(__APPLE__)
    std::uint64_t bytes = 0;
    std::size_t size = sizeof bytes;
    if (::sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0)
        return make_error("hw.memsize: " + storage::os_error_text(errno));
    // sysctlbyname writes back the length it stored; any other length would mean the 64-bit value
    // was not filled as expected.
    if (size != sizeof bytes) return make_error("hw.memsize: unexpected size");
    return bytes;
#else
    if (auto online = online_memory_block_bytes()) return *online;
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return make_error("sysinfo: " + storage::os_error_text(errno));
    // totalram counts units of mem_unit bytes. Widening it before multiplying keeps the product
    // from overflowing where unsigned long is 32 bits.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
#endif
}

ModelTier tier_for_memory(const Result<std::uint64_t>& memory) {
    // The threshold is inclusive, and an unknown amount of memory gives Small.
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
    // None stands for "no explicit choice", which sends callers to the memory rule.
    return std::nullopt;
}

}  // namespace

ModelTier resolve_model_tier(const Result<std::filesystem::path>& data_dir) {
    // Memory is probed only when no explicit choice exists. The state report below applies the
    // same precedence to its own inputs, so a change to one must be made in both or the reported
    // tier will differ from the one in use.
    if (auto chosen = preferred_tier(storage::read_model_tier_preference(data_dir))) return *chosen;
    return automatic_tier();
}

// Works from its inputs alone, without touching disk or system. Keys keep the order of assignment,
// the text is a single line, and bytes of a name that are not valid UTF-8 become replacement
// characters instead of making dump throw.
std::string tier_state_json(const TierStateInputs& inputs) {
    auto chosen = preferred_tier(inputs.preference);
    ModelTier current = chosen ? *chosen : tier_for_memory(inputs.memory);
    nlohmann::ordered_json state;
    state["current"] = tier_text(current);
    state["auto"] = !chosen.has_value();
    state["mediumAllowed"] = true;
    state["smallDownloaded"] = inputs.small_downloaded;
    state["mediumDownloaded"] = inputs.medium_downloaded;
    // The shift rounds down to whole GiB, so 15.6 GiB shows as 15; 0 means the amount is unknown.
    state["ramGb"] = inputs.memory ? (*inputs.memory >> 30) : std::uint64_t{0};
    const auto name_or_null = [](const std::optional<std::string>& name) {
        // A default-constructed value is JSON null, so the key is present even without an own
        // file.
        return name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json();
    };
    state["smallOwnFile"] = name_or_null(inputs.small_own_file);
    state["mediumOwnFile"] = name_or_null(inputs.medium_own_file);
    // A file name need not be UTF-8.
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The own model's name when the data directory holds the tier's file and its
// record marks it as the person's.
std::optional<std::string> own_file_of(const ModelPlaces& places, ModelTier tier) {
    auto path = storage::resolve_data_path(places.data_dir, model_file_name(tier));
    // The file is checked before its record, so a record left behind without a model does not name
    // an own file.
    if (!path || !storage::path_exists(*path)) return std::nullopt;
    auto record = read_model_source(places.data_dir, tier);
    if (!record || !record->is_own()) return std::nullopt;
    return record->file;
}

}  // namespace

std::string get_model_tier_state(const ModelPlaces& places) {
    TierStateInputs inputs;
    inputs.preference = storage::read_model_tier_preference(places.data_dir);
    inputs.memory = installed_memory_bytes();
    // This search covers every place, including the names shared by both tiers, whereas the
    // own-file lookups below consider the data directory alone.
    inputs.small_downloaded = locate_model_file(places, ModelTier::Small).has_value();
    inputs.medium_downloaded = locate_model_file(places, ModelTier::Medium).has_value();
    inputs.small_own_file = own_file_of(places, ModelTier::Small);
    inputs.medium_own_file = own_file_of(places, ModelTier::Medium);
    return tier_state_json(inputs);
}

}  // namespace quillon::models
