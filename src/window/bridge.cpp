/*
 * Builds the scripts that link the page to the shell and checks the messages the page posts back.
 * bridge_script fills a JavaScript template with the token from make_launch_token; the running
 * script puts that token in its messages, and parse_bridge_message compares it before it looks at
 * the command, call number or arguments. Late answers and events go the other way, as one-line
 * scripts that call functions the template defined on window. The functions here share no state,
 * so the caller must pass the same token to bridge_script and parse_bridge_message.
 */
#include "window/bridge.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include <sys/random.h>

namespace quillon::window {

namespace {

// bridge_script fills in the placeholders. __TOKEN__ and __READY__ stand without quotes because
// their values arrive as complete string literals, while __HANDLER__ is a bare property name and
// needs a value that is a valid identifier. The ready message is posted last because the shell
// answers it by sending its queued events through __quillonDeliver, which must exist by then. A
// second run in the same window returns early and leaves the first bridge in place.
constexpr std::string_view kBridgeTemplate = R"JS((() => {
  "use strict";
  const token = __TOKEN__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.__HANDLER__;
  if (!channel || Object.prototype.hasOwnProperty.call(window, "quillon")) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const listeners = new Map();

  const describe = (error) => (error && typeof error.message === "string" ? error.message : String(error));

  // Arrays and objects nest at most __NESTING__ levels deep in a message (the
  // message is level 1, its arguments level 2). A deeper value is refused
  // here, before the post: copying it for the post can use up the page's own
  // stack, and the post then never settles. Level by level, each array or
  // object counted once per level, so a value that contains itself ends at
  // the limit too.
  const tooDeep = (value, depth) => {
    let level = new Set([value]);
    for (; level.size > 0; ++depth) {
      const next = new Set();
      for (const item of level) {
        if (item === null || typeof item !== "object") continue;
        if (depth > __NESTING__) return true;
        for (const child of Object.values(item)) {
          if (child !== null && typeof child === "object") next.add(child);
        }
      }
      level = next;
    }
    return false;
  };
  // The refusal for args, or null: an argument named by its key, or the
  // arguments as a whole when they are an array (the shell refuses those as
  // not an object, once they arrive).
  const tooDeepArguments = (args, name) => {
    const why = "nested deeper than __NESTING__ levels";
    if (args === null || typeof args !== "object") return null;
    if (Array.isArray(args)) {
      return tooDeep(args, 2) ? "invalid args for command `" + name + "`: " + why : null;
    }
    for (const key of Object.keys(args)) {
      if (tooDeep(args[key], 3)) return "invalid args `" + key + "` for command `" + name + "`: " + why;
    }
    return null;
  };

  // Calls waiting for their answer, by call number. The shell replies to
  // each message at once: with the answer's JSON text when it was ready
  // then, or with an empty text when it comes later through __quillonAnswer
  // (an answer given later must not depend on the JavaScript context WebKit
  // read the message into, which WebKit drops when it idles).
  const waiting = new Map();
  let lastCall = 0;
  const settle = (call, ok, text) => {
    const entry = waiting.get(call);
    if (!entry) return;
    waiting.delete(call);
    if (!ok) {
      entry.reject(text);
      return;
    }
    try {
      entry.resolve(parse(text));
    } catch (error) {
      entry.reject(describe(error));
    }
  };

  // Always a Promise: every call gets its answer or its error string.
  const invoke = (command, args) => {
    const name = String(command);
    try {
      const sent = args === undefined || args === null ? {} : args;
      const refused = tooDeepArguments(sent, name);
      if (refused !== null) return Promise.reject(refused);
      const call = ++lastCall;
      const answer = new Promise((resolve, reject) => waiting.set(call, { resolve, reject }));
      post({ token, command: name, args: sent, call }).then(
        (text) => {
          if (text !== "") settle(call, true, text);
        },
        (error) => settle(call, false, describe(error)));
      return answer;
    } catch (error) {
      return Promise.reject(describe(error));
    }
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") throw new TypeError("listen: handler must be a function");
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  };

  // Events that arrive while the document is still loading are held until
  // its scripts have run, so that a page subscribing at start misses none.
  let held = document.readyState === "loading" ? [] : null;
  const dispatch = (name, payloadText) => {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    const payload = parse(payloadText);
    for (const entry of Array.from(set)) {
      try {
        entry(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  };

  const deliver = (name, payloadText) => {
    if (held) held.push([name, payloadText]);
    else dispatch(name, payloadText);
  };
  if (held) {
    document.addEventListener("DOMContentLoaded", () => {
      const waiting = held;
      held = null;
      for (const [name, payloadText] of waiting) dispatch(name, payloadText);
    }, { once: true });
  }

  Object.defineProperty(window, "quillon", { value: Object.freeze({ invoke, listen }), enumerable: true });
  Object.defineProperty(window, "__quillonDeliver", { value: deliver });
  Object.defineProperty(window, "__quillonAnswer", { value: settle });
  post({ token, command: __READY__, args: {} }).catch(() => {});
})();
)JS";

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guessed token was right.
bool same_token(std::string_view a, std::string_view b) {
    // The loop indexes b by a's length, so unequal lengths must leave here.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Each differing bit stays set in diff, so it ends as 0 only when all the bytes match.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contained the placeholder
    // would not be expanded again. Putting "16" in at position p continues at p + 2.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A JavaScript string literal; JSON's escaping is valid JavaScript.
std::string js_string(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string make_launch_token() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so the loop continues from where the last
    // call stopped until all 32 are filled.
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) throw std::runtime_error("getrandom failed");
        filled += static_cast<std::size_t>(got);
    }
    std::string hex;
    for (unsigned char b : bytes) {
        // Two digits and the terminating zero. The padding in %02x keeps every byte two digits
        // wide (10 becomes "0a"), so the token is 64 characters long.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}

std::string bridge_script(std::string_view token) {
    std::string script(kBridgeTemplate);
    // The token goes in first, and the later passes scan it too. Hex text cannot contain one of
    // the remaining placeholders, so they leave it as it is.
    replace_all(script, "__TOKEN__", js_string(token));
    replace_all(script, "__HANDLER__", kBridgeHandlerName);
    replace_all(script, "__READY__", js_string(kBridgeReadyMessage));
    replace_all(script, "__NESTING__", std::to_string(kMaxMessageNesting));
    return script;
}

std::string answer_delivery_script(std::uint64_t call, bool ok, std::string_view text) {
    // The guard makes the script do nothing in a document where the bridge was not installed,
    // instead of throwing. The text is passed as a string in both cases: the page parses it when
    // ok is true and rejects with it unchanged otherwise. Call 7 answered with [1] gives
    // __quillonAnswer(7, true, "[1]").
    return "window.__quillonAnswer && window.__quillonAnswer(" + std::to_string(call) + ", " +
           (ok ? "true" : "false") + ", " + js_string(text) + ");";
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
    // The payload goes in as a quoted string, not as a JavaScript expression, and the page parses
    // it only if the event has listeners.
    return "window.__quillonDeliver && window.__quillonDeliver(" + js_string(event) + ", " + js_string(payload_json) +
           ");";
}

namespace {

// The keys the parse is under and, once it has met an array or object nested
// too deeply, the keys of the first: the message's key and, under "args",
// the argument's.
struct NestingWatch {
    std::string message_key;
    // Empty while the parse is directly under a message key, before any key of an object below it
    // has been met.
    std::string argument_key;
    bool too_deep = false;
    std::string too_deep_message_key;
    std::string too_deep_argument_key;
};

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view message_json, std::string_view token) {
    NestingWatch watch;
    // The parser itself keeps its place on the heap; the callback keeps the
    // value it builds shallow by dropping every array or object past the
    // limit, with all it holds, as soon as it starts.
    const auto watch_nesting = [&watch](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // At a key event, depth counts the containers already open: 1 for the message's own keys,
        // 2 for the keys of an object directly under one of them. Deeper keys are not recorded, so
        // an error names the outermost argument.
        if (event == Event::key) {
            if (depth == 1) {
                watch.message_key = parsed.get_ref<const std::string&>();
                // Without this, a key from an earlier member would stay behind: in
                // {"x":{"a":1},"args":[...]} a too deep array in args would be blamed on "a".
                watch.argument_key.clear();
            }
            if (depth == 2) watch.argument_key = parsed.get_ref<const std::string&>();
            return true;
        }
        // A start event reports the depth before its container opens, so the message itself starts
        // at depth 0 and a container at depth d is level d + 1. Depth 15 is level 16 and still
        // kept; depth 16 would be level 17 and is dropped.
        if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxMessageNesting) {
            // Containers inside a dropped one, and later ones elsewhere, can reach this point too;
            // only the first sets the keys used in the error.
            if (!watch.too_deep) {
                watch.too_deep = true;
                watch.too_deep_message_key = watch.message_key;
                watch.too_deep_argument_key = watch.argument_key;
            }
            return false;
        }
        return true;
    };
    // With exceptions off, invalid JSON yields a discarded value, which fails the object check
    // below like any other non-object. Depth alone does not fail the parse, so the token is still
    // checked before the depth is reported.
    auto message = nlohmann::json::parse(message_json, watch_nesting, false);
    if (!message.is_object()) return make_error("malformed message");
    auto sent_token = message.find("token");
    // Checked ahead of the other fields, so an object without the right token gets the same
    // refusal whatever its command, call number or nesting.
    if (sent_token == message.end() || !sent_token->is_string() || !same_token(sent_token->get_ref<const std::string&>(), token))
        return make_error("message refused: not sent by the application's page");
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) return make_error("malformed message: no command name");
    BridgeMessage parsed{command->get<std::string>(), nlohmann::json::object(), 0};
    // A message without a call number keeps 0, and handle_message accepts that only for the ready
    // message. An explicit 0 is refused here, so 0 in the result means the number was absent.
    // Negative and fractional numbers are not of the unsigned kind and are refused as well.
    if (auto call = message.find("call"); call != message.end()) {
        if (!call->is_number_unsigned() || call->get<std::uint64_t>() == 0 ||
            call->get<std::uint64_t>() > kMaxCallNumber)
            return make_error("malformed message for command " + parsed.command + ": bad call number");
        parsed.call = call->get<std::uint64_t>();
    }
    // Too deep comes first: arguments that are an array nested too deep are
    // refused for their depth, as the page's bridge refuses them.
    if (watch.too_deep) {
        const std::string why = "nested deeper than " + std::to_string(kMaxMessageNesting) + " levels";
        // No argument key was met when args is itself an array, so the error names the arguments
        // as a whole.
        if (watch.too_deep_message_key == "args" && watch.too_deep_argument_key.empty())
            return make_error("invalid args for command `" + parsed.command + "`: " + why);
        if (watch.too_deep_message_key == "args")
            return make_error("invalid args `" + watch.too_deep_argument_key + "` for command `" + parsed.command +
                              "`: " + why);
        return make_error("malformed message for command " + parsed.command + ": " + why);
    }
    // Without args, the empty object set at construction stays, so the result holds an object
    // either way. An explicit null is refused like any other non-object.
    if (auto args = message.find("args"); args != message.end()) {
        if (!args->is_object()) return make_error("invalid args for command " + parsed.command + ": not an object");
        parsed.args = std::move(*args);
    }
    return parsed;
}

}  // namespace quillon::window
