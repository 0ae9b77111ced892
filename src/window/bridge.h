#pragma once

// The page side of the command channel: the script injected into our page
// before any of its own scripts, and the checks on every message it sends.
//
// The page gets window.quillon.invoke(command, args), a Promise of the
// command's JSON value that rejects with the error string, and
// window.quillon.listen(event, handler), which returns a function that stops
// listening. The message handler cannot tell which frame posted a message, so
// every message carries a per-launch token that only the injected script knows.
//
// Each message is replied to before its handler returns: with the answer's
// JSON text when the command answered at once, with an error string, or with
// an empty text when the answer comes later. A later answer is handed to the
// page as a script that names the message's call number. No JavaScript value
// of WebKit's is kept past the handler: WebKit reads messages into a shared
// context that it replaces after a few seconds without messages, and a reply
// made in a context it has let go of can end the program.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillon::window {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "quillon";
// The bridge's own message telling the shell that the page can take events.
inline constexpr std::string_view kBridgeReadyMessage = "__bridge_ready";

// A fresh random token for this launch (hex text).
std::string make_launch_token();

// The script to inject at document start.
std::string bridge_script(std::string_view token);

// The script that settles the page's call number call with an answer given
// after its message was replied to: ok with the answer's JSON text, or not
// ok with the error string.
std::string answer_delivery_script(std::uint64_t call, bool ok, std::string_view text);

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

// Call numbers stay within what a JavaScript number holds exactly.
inline constexpr std::uint64_t kMaxCallNumber = (std::uint64_t{1} << 53) - 1;

struct BridgeMessage {
    std::string command;
    nlohmann::json args;  // always an object
    // The page's number for this call (1 and up), by which an answer given
    // after the message's own reply finds its promise; 0 when the message
    // has none (the bridge's own announcement).
    std::uint64_t call = 0;
};

// Checks a message posted by the page (its JSON text): the token must match,
// the command must be a string and the arguments an object, and nothing may
// nest deeper than kMaxMessageNesting. A value nested too deeply is never
// built; the error names the command and the argument that holds it.
Result<BridgeMessage> parse_bridge_message(std::string_view message_json, std::string_view token);

}  // namespace quillon::window
