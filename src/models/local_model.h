#pragma once

// The ".source" record beside an installed chat model: which tier it is for,
// the file's name, and its SHA-256. A model the server gave names the
// server's file; one the person brought from their own disk carries
// "origin":"own" and names the file they chose.
//
// Written compact, {"tier":..,"file":..,"hash":..}, no line break, with
// ,"origin":"own" after them for an own model (a server's record stays as
// older versions wrote it, and they read an own model's record too, since
// they skip keys they do not know). Read strictly: an object with "tier" and
// "file" (a missing "hash" reads as empty, a missing "origin" as the
// server's, other keys are ignored, a repeated key is invalid), or an array
// of two or three texts in that order (always the server's).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "models/model_tier.h"

namespace quillon::models {

inline constexpr std::string_view kOwnModelOrigin = "own";

struct LocalModel {
    std::string tier;
    std::string file;
    std::string hash;
    std::string origin;  // kOwnModelOrigin, or empty for the server's model

    bool is_own() const { return origin == kOwnModelOrigin; }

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

// As write_model_source, for a file the person chose: the record names its
// original file name and is marked own. The error is the file error of the
// record, since an own model without its record would pass for the server's.
Result<void> write_own_model_source(const std::filesystem::path& path, ModelTier tier, std::string_view original_name,
                                    std::string_view hash);

}  // namespace quillon::models
