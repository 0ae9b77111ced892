// The arguments of a command as the dispatcher decodes them, from a message
// the bridge accepted: a decoded generate request is decoded again, the same,
// from its canonical arguments; every failure names the command.

#include <nlohmann/json.hpp>

#include "app/command_args.h"
#include "fuzz/fuzz_check.h"
#include "window/bridge.h"

namespace {

constexpr std::string_view kToken = "0123456789abcdef";

nlohmann::json canonical_args(const quillon::app::GenerateArgs& request) {
    nlohmann::json messages = nlohmann::json::array();
    for (const auto& message : request.messages) messages.push_back({{"role", message.role}, {"content", message.content}});
    nlohmann::json args = {{"messages", messages}, {"maxTokens", request.max_tokens}};
    if (request.seed) args["seed"] = *request.seed;
    if (request.assistant_id) args["assistantId"] = *request.assistant_id;
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is the arguments object; the bridge's checks come first, as
    // in the program.
    const std::string message =
        R"({"token":"0123456789abcdef","command":"generate","args":)" + std::string(quillon::fuzz::as_text(data, size)) + "}";
    auto parsed = quillon::window::parse_bridge_message(message, kToken);
    if (!parsed) return 0;

    auto request = quillon::app::decode_generate_args(parsed->args);
    if (!request) {
        FUZZ_CHECK(request.error().find("for command `generate`") != std::string::npos);
    } else {
        auto again = quillon::app::decode_generate_args(canonical_args(*request));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->messages == request->messages && again->max_tokens == request->max_tokens &&
                   again->seed == request->seed && again->assistant_id == request->assistant_id);
    }

    const quillon::app::CommandArgs args("save_settings", parsed->args);
    if (auto data_arg = args.required_string("data"); !data_arg)
        FUZZ_CHECK(data_arg.error().starts_with("invalid args `data` for command `save_settings`: "));
    return 0;
}
