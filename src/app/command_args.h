#pragma once

// Taking a command's arguments from its request object. Each failure is the
// shell's argument error, naming the command and the key:
// "invalid args `maxTokens` for command `generate`: ...".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/generation.h"
#include "common/result.h"
#include "storage/records.h"

namespace quillon::app {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::json& args) : m_command(command), m_args(args) {}

    // A string taken exactly as given.
    Result<std::string> required_string(std::string_view key) const;
    // Absent when the key is missing or its value is null.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // A non-negative integer that fits in 32 bits.
    Result<std::uint32_t> required_u32(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
    // An array of messages; one bad element fails the whole argument.
    Result<std::vector<storage::ChatMessage>> required_messages(std::string_view key) const;

private:
    const nlohmann::json* find(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view why) const;

    std::string m_command;
    const nlohmann::json& m_args;
};

// The arguments of generate are the generation's request.
using GenerateArgs = chat::GenerationRequest;

// `command` names the command in the errors: prepare_answer takes the same
// arguments.
Result<GenerateArgs> decode_generate_args(const nlohmann::json& args, std::string_view command = "generate");

}  // namespace quillon::app
