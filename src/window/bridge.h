#pragma once

// The page side of the command channel: the script injected into our page
// before any of its own scripts, and the checks on every message it sends.
//
// The page gets window.quillon.invoke(command, args), a Promise of the
// command's JSON value that rejects with the error string, and
// window.quillon.listen(event, handler), which returns a function that stops
// listening. The message handler cannot tell which frame posted a message, so
// every message carries a per-launch token that only the injected script knows.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillon::shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "quillon";
// The bridge's own message telling the shell that the page can take events.
inline constexpr std::string_view kBridgeReadyMessage = "__bridge_ready";

// A fresh random token for this launch (hex text).
std::string make_launch_token();

// The script to inject at document start.
std::string bridge_script(std::string_view token);

// The script that hands one event to the page's listeners. payload_json is
// JSON text; it reaches the handlers parsed, with its key order intact.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

// Arrays and objects in a message nest at most this deep, the message itself
// being level 1 and its arguments object level 2. Our page's deepest value,
// a message in the conversation of generate, is at level 4. Everything that
// later copies, compares or frees a JSON value recurses once per level, so
// without a limit a message of a few hundred kilobytes of "[" could use up
// the stack of the window's thread.
inline constexpr int kMaxMessageNesting = 16;

struct BridgeMessage {
    std::string command;
    nlohmann::json args;  // always an object
};

// Checks a message posted by the page (its JSON text): the token must match,
// the command must be a string and the arguments an object, and nothing may
// nest deeper than kMaxMessageNesting. A value nested too deeply is never
// built; the error names the command and the argument that holds it.
Result<BridgeMessage> parse_bridge_message(std::string_view message_json, std::string_view token);

}  // namespace quillon::shell
