// The tier preference read from a settings text: the same as the preference
// of the canonical record of what was read, and the automatic choice for
// anything that is not a settings record.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "storage/records.h"

using quillon::storage::TierPreference;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = quillon::fuzz::as_text(data, size);
    const TierPreference preference = quillon::storage::tier_preference_from_settings_text(text);
    auto settings = quillon::storage::parse_app_settings(text);
    if (!settings) {
        FUZZ_CHECK(preference == TierPreference::Automatic);
        return 0;
    }
    const std::string canonical = nlohmann::json{{"modelTier", settings->model_tier}}.dump();
    FUZZ_CHECK(quillon::storage::tier_preference_from_settings_text(canonical) == preference);
    FUZZ_CHECK((preference == TierPreference::Small) == (settings->model_tier == "small"));
    FUZZ_CHECK((preference == TierPreference::Medium) == (settings->model_tier == "medium"));
    return 0;
}
