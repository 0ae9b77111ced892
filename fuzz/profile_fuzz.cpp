// The stored profile: what parses reads back the same from both of the
// record's forms.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "storage/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto profile = quillon::storage::parse_user_profile(quillon::fuzz::as_text(data, size));
    if (!profile) return 0;
    const nlohmann::ordered_json object = {
        {"fullName", profile->full_name}, {"birthDate", profile->birth_date}, {"address", profile->address}};
    // The array form carries no keys, so the fields must stand in this order to be read back into
    // their own places.
    const nlohmann::json array = {profile->full_name, profile->birth_date, profile->address};
    // dump() throws on a string that is not valid UTF-8, so a profile accepted with such bytes
    // ends the run here, before either check.
    for (const std::string& text : {object.dump(), array.dump()}) {
        auto again = quillon::storage::parse_user_profile(text);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *profile);
    }
    return 0;
}
