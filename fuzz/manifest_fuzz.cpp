// The model server's manifest: what parses reads back the same from its
// canonical form, and the file names taken from it are always safe to append
// to the server's address.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "models/model_manifest.h"

using namespace quillon::models;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = parse_model_manifest(quillon::fuzz::as_text(data, size));
    for (ModelTier tier : {ModelTier::Small, ModelTier::Medium})
        FUZZ_CHECK(is_valid_remote_file_name(remote_name_for(manifest, tier)));
    FUZZ_CHECK(is_valid_remote_file_name(embed_remote_name(manifest)));
    if (!manifest) return 0;

    nlohmann::ordered_json canonical = nlohmann::ordered_json::object();
    const auto put = [&](const char* key, const std::optional<std::string>& value) {
        if (value) canonical[key] = *value;
    };
    put("small", manifest->small);
    put("medium", manifest->medium);
    put("small-h", manifest->small_hash);
    put("medium-h", manifest->medium_hash);
    put("embed", manifest->embed);
    put("embed-h", manifest->embed_hash);
    const auto again = parse_model_manifest(canonical.dump());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *manifest);
    return 0;
}
