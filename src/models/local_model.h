#pragma once

// The ".source" record beside a downloaded chat model: which tier it was
// fetched for, the server's file name, and the file's SHA-256.
//
// Written compact, {"tier":..,"file":..,"hash":..}, no line break. Read
// strictly: an object with "tier" and "file" (a missing "hash" reads as
// empty, other keys are ignored, a repeated key is invalid), or an array of
// two or three texts in that order.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "models/model_tier.h"

namespace quillon::models {

struct LocalModel {
    std::string tier;
    std::string file;
    std::string hash;

    bool operator==(const LocalModel&) const = default;
};

std::optional<LocalModel> parse_local_model(std::string_view text);
std::string to_json(const LocalModel& record);

// The record in a file; none when it is missing, unreadable or invalid.
std::optional<LocalModel> read_local_model_file(const std::filesystem::path& path);

// The tier's record in the data directory.
std::optional<LocalModel> read_model_source(const Result<std::filesystem::path>& data_dir, ModelTier tier);

// Writes the tier's record at path, replacing it whole and durably (a record
// lost in a crash would cost hashing the whole model file again). Failures
// are ignored.
void write_model_source(const std::filesystem::path& path, ModelTier tier, std::string_view remote_name,
                        std::string_view hash);

}  // namespace quillon::models
