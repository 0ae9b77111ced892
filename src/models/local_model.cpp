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

}  // namespace

std::optional<LocalModel> parse_local_model(std::string_view text) {
    auto fields = storage::read_record_fields(text, kKeys);
    if (!fields || !(*fields)[0] || !(*fields)[1]) return std::nullopt;
    return LocalModel{std::move(*(*fields)[0]), std::move(*(*fields)[1]), (*fields)[2].value_or(std::string())};
}

std::string to_json(const LocalModel& record) {
    nlohmann::ordered_json object;
    object["tier"] = record.tier;
    object["file"] = record.file;
    object["hash"] = record.hash;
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
    std::string text;
    try {
        text = to_json(LocalModel{std::string(tier_text(tier)), std::string(remote_name), std::string(hash)});
    } catch (const nlohmann::json::exception&) {
        return;  // a name that is not UTF-8 cannot be written as JSON
    }
    std::filesystem::path temporary = path;
    temporary.replace_extension("source.tmp");
    (void)storage::replace_file(path, temporary, text, storage::Durability::Flushed);
}

}  // namespace quillon::models
