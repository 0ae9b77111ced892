// The ".source" record beside a model: what parses is written back by
// to_json as a text that parses to the same record.

#include "fuzz/fuzz_check.h"
#include "models/local_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record = quillon::models::parse_local_model(quillon::fuzz::as_text(data, size));
    if (!record) return 0;
    const std::string written = quillon::models::to_json(*record);
    FUZZ_CHECK(written.find('\n') == std::string::npos);
    const auto again = quillon::models::parse_local_model(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *record);
    return 0;
}
