// The strict record reader, under each set of rules its callers use: what it
// accepts reads back the same from its canonical object form.

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "storage/record_reader.h"

namespace {

constexpr std::array<std::string_view, 3> kKeys = {"fullName", "birthDate", "address"};

void check_rules(std::string_view text, quillon::storage::RecordRules rules) {
    auto fields = quillon::storage::read_record_fields(text, kKeys, rules);
    if (!fields) {
        FUZZ_CHECK(!fields.error().empty());
        return;
    }
    FUZZ_CHECK(fields->size() == kKeys.size());
    nlohmann::ordered_json canonical = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if ((*fields)[i]) canonical[std::string(kKeys[i])] = *(*fields)[i];
    }
    auto again = quillon::storage::read_record_fields(canonical.dump(), kKeys, rules);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = quillon::fuzz::as_text(data, size);
    check_rules(text, {});
    check_rules(text, {.null_is_absent = true, .array_holds_every_field = true});

    // The plain reader gives the same values, absent ones empty.
    auto values = quillon::storage::read_string_record(text, kKeys);
    auto fields = quillon::storage::read_record_fields(text, kKeys);
    FUZZ_CHECK(values.has_value() == fields.has_value());
    if (values) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) FUZZ_CHECK((*values)[i] == (*fields)[i].value_or(""));
    }
    return 0;
}
