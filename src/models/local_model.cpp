/*
 * Turns the record kept beside a chat model into text and back. Reading goes from a path to the
 * file's text, then through parse_local_model, and every failure on the way becomes an empty
 * optional. Both writers fill a LocalModel and hand it to write_record, which serialises it and
 * replaces the file through a temporary one. They differ in the origin they set and in whether the
 * caller learns of an error.
 */
#include "models/local_model.h"

#include <array>

#include <nlohmann/json.hpp>

#include "models/model_files.h"
#include "storage/atomic_file.h"
#include "storage/data_path.h"
#include "storage/record_reader.h"
#include "storage/replace_file.h"

namespace quillon::models {

namespace {

// The array form keeps its three places (a fourth value there stays an
// error, as it always was); only the object form may say where the file
// came from.
constexpr std::array<std::string_view, 3> kArrayKeys = {"tier", "file", "hash"};
constexpr std::array<std::string_view, 4> kObjectKeys = {"tier", "file", "hash", "origin"};

// Empty or blank text has no first character and counts as the array form, so the reader is still
// asked and decides.
bool is_object_form(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

Result<void> write_record(const std::filesystem::path& path, const LocalModel& record) {
    std::string text;
    try {
        // dump throws on a string that is not valid UTF-8, which a file name on disk may be; the
        // catch turns that into an ordinary error before any file is touched.
        text = to_json(record);
    } catch (const nlohmann::json::exception&) {
        return make_error("a file name that is not UTF-8 cannot be recorded: " + path.string());
    }
    std::filesystem::path temporary = path;
    // Gives "x.source.tmp" for "x.source", in the same directory as the record.
    temporary.replace_extension("source.tmp");
    return storage::replace_file(path, temporary, text, storage::Durability::Flushed);
}

}  // namespace

std::optional<LocalModel> parse_local_model(std::string_view text) {
    auto fields = is_object_form(text) ? storage::read_record_fields(text, kObjectKeys)
                                       : storage::read_record_fields(text, kArrayKeys);
    // Only the presence of tier and file is required here; whether the tier's text names a known
    // tier is not checked.
    if (!fields || !(*fields)[0] || !(*fields)[1]) return std::nullopt;
    // The array form has no fourth field, so index 3 is out of range there and origin becomes
    // empty, which marks the server's model.
    auto value_or_empty = [&](std::size_t i) { return i < fields->size() ? (*fields)[i].value_or(std::string()) : std::string(); };
    return LocalModel{std::move(*(*fields)[0]), std::move(*(*fields)[1]), value_or_empty(2), value_or_empty(3)};
}

std::string to_json(const LocalModel& record) {
    nlohmann::ordered_json object;
    object["tier"] = record.tier;
    object["file"] = record.file;
    object["hash"] = record.hash;
    if (!record.origin.empty()) object["origin"] = record.origin;
    return object.dump();
}

std::optional<LocalModel> read_local_model_file(const std::filesystem::path& path) {
    // A missing file reads as empty text, which is no record.
    auto text = storage::load_record_text(path);
    if (!text) return std::nullopt;
    return parse_local_model(*text);
}

std::optional<LocalModel> read_model_source(const Result<std::filesystem::path>& data_dir, ModelTier tier) {
    auto path = storage::resolve_data_path(data_dir, model_source_name(tier));
    if (!path) return std::nullopt;
    return read_local_model_file(*path);
}

void write_model_source(const std::filesystem::path& path, ModelTier tier, std::string_view remote_name,
                        std::string_view hash) {
    (void)write_record(path, LocalModel{std::string(tier_text(tier)), std::string(remote_name), std::string(hash), {}});
}

Result<void> write_own_model_source(const std::filesystem::path& path, ModelTier tier, std::string_view original_name,
                                    std::string_view hash) {
    return write_record(path, LocalModel{std::string(tier_text(tier)), std::string(original_name), std::string(hash),
                                         std::string(kOwnModelOrigin)});
}

}  // namespace quillon::models
