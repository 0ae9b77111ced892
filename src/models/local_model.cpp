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

constexpr std::array<std::string_view, 3> kKeys = {"tier", "file", "hash"};
// Read on its own: the array form keeps its three places, and a fourth value
// there stays an error, as it always was.
constexpr std::array<std::string_view, 1> kOriginKey = {"origin"};

Result<void> write_record(const std::filesystem::path& path, const LocalModel& record) {
    std::string text;
    try {
        text = to_json(record);
    } catch (const nlohmann::json::exception&) {
        return make_error("a file name that is not UTF-8 cannot be recorded: " + path.string());
    }
    std::filesystem::path temporary = path;
    temporary.replace_extension("source.tmp");
    return storage::replace_file(path, temporary, text, storage::Durability::Flushed);
}

}  // namespace

std::optional<LocalModel> parse_local_model(std::string_view text) {
    auto fields = storage::read_record_fields(text, kKeys);
    if (!fields || !(*fields)[0] || !(*fields)[1]) return std::nullopt;
    LocalModel record{std::move(*(*fields)[0]), std::move(*(*fields)[1]), (*fields)[2].value_or(std::string()), {}};
    if (auto origin = storage::read_record_fields(text, kOriginKey); origin && (*origin)[0])
        record.origin = std::move(*(*origin)[0]);
    return record;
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
