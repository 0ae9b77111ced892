// Messages posted by the page: an accepted message has an object of
// arguments nested within the limit, and its canonical text is accepted
// again with the same command and arguments.

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "window/bridge.h"

namespace {

constexpr std::string_view kToken = "0123456789abcdef";

// The nesting of value's arrays and objects, value itself included.
int nesting(const nlohmann::json& value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const auto& child : value) deepest = std::max(deepest, nesting(child));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = quillon::window::parse_bridge_message(quillon::fuzz::as_text(data, size), kToken);
    if (!message) {
        FUZZ_CHECK(!message.error().empty());
        return 0;
    }
    FUZZ_CHECK(message->args.is_object());
    // The message is level 1, the arguments object level 2.
    FUZZ_CHECK(nesting(message->args) + 1 <= quillon::window::kMaxMessageNesting);

    const nlohmann::json canonical = {{"token", kToken}, {"command", message->command}, {"args", message->args}};
    auto again = quillon::window::parse_bridge_message(canonical.dump(), kToken);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->command == message->command && again->args == message->args);
    return 0;
}
