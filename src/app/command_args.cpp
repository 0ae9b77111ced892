/*
 * Turns a command's JSON arguments into typed values, or into an error naming the command and the
 * key. Each public getter looks its key up with find, checks the JSON type and copies the value
 * out, so results do not depend on the request object. decode_generate_args chains the getters
 * into one request and stops at the first failure.
 */
#include "app/command_args.h"

#include "attachments/attachment_store.h"

#include <limits>

namespace quillon::app {

namespace {

// nlohmann keeps unsigned and signed integers apart, and a parsed non-negative number is unsigned;
// the signed branch serves values built in code. 4294967295 passes, 4294967296 falls through to
// nullopt, and so does 3.0, which is stored as a float.
std::optional<std::uint32_t> as_u32(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;  // negative, too large, fractional or not a number
}

}  // namespace

const nlohmann::json* CommandArgs::find(std::string_view key) const {
    // Arguments that are not an object count as having no keys: a required getter then reports a
    // missing key, an optional one gives an absent value. The pointer returned leads into m_args
    // and is not owned.
    if (!m_args.is_object()) return nullptr;
    auto it = m_args.find(key);
    return it == m_args.end() ? nullptr : &*it;
}

Error CommandArgs::invalid(std::string_view key, std::string_view why) const {
    return make_error("invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + std::string(why));
}

Result<std::string> CommandArgs::required_string(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return invalid(key, "missing required key");
    // An explicit null ends here as a wrong type, whereas optional_string takes it as absent.
    if (!value->is_string()) return invalid(key, "expected a string");
    return value->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return invalid(key, "expected a string");
    return std::optional<std::string>{value->get<std::string>()};
}

Result<std::uint32_t> CommandArgs::required_u32(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return invalid(key, "missing required key");
    auto n = as_u32(*value);
    if (!n) return invalid(key, "expected an unsigned 32-bit integer");
    return *n;
}

// Two layers: the outer Result fails on a value of the wrong kind, the inner optional is empty
// when none was given. Callers must check both before using the number.
Result<std::optional<std::uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::optional<std::uint32_t>{};
    auto n = as_u32(*value);
    if (!n) return invalid(key, "expected an unsigned 32-bit integer");
    return std::optional<std::uint32_t>{*n};
}

Result<std::vector<storage::ChatMessage>> CommandArgs::required_messages(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return invalid(key, "missing required key");
    if (!value->is_array()) return invalid(key, "expected an array of messages");
    std::vector<storage::ChatMessage> messages;
    messages.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        auto message = storage::chat_message_from_json((*value)[i]);
        // The index counts from 0, so a bad third message is reported as "element 2: ..." with the
        // parser's own reason. An empty array is accepted and gives an empty list.
        if (!message) return invalid(key, "element " + std::to_string(i) + ": " + message.error());
        messages.push_back(std::move(*message));
    }
    return messages;
}

// The order of the checks decides which error is seen when several arguments are bad. Nothing is
// moved out until all have passed.
Result<GenerateArgs> decode_generate_args(const nlohmann::json& args, std::string_view command) {
    CommandArgs in(command, args);
    auto messages = in.required_messages("messages");
    if (!messages) return Error{messages.error()};
    auto max_tokens = in.required_u32("maxTokens");
    if (!max_tokens) return Error{max_tokens.error()};
    auto seed = in.optional_u32("seed");
    if (!seed) return Error{seed.error()};
    auto assistant_id = in.optional_string("assistantId");
    if (!assistant_id) return Error{assistant_id.error()};
    auto conversation = in.optional_string("conversation");
    if (!conversation) return Error{conversation.error()};
    // An absent conversation is fine; one that is given must have the form of an id.
    if (*conversation && !attachments::valid_conversation_id(**conversation))
        return make_error("invalid args `conversation` for command `generate`: not a conversation id");
    return GenerateArgs{std::move(*messages), *max_tokens, *seed, std::move(*assistant_id), std::move(*conversation)};
}

}  // namespace quillon::app
