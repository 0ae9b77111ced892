#include "attachments/attachment_store.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "storage/atomic_file.h"
#include "storage/data_path.h"
#include "storage/replace_file.h"
#include "storage/utf8.h"

namespace quillon::attachments {

namespace {

constexpr int kRecordVersion = 1;
constexpr std::string_view kRecordExtension = ".json";
constexpr std::string_view kVectorsExtension = ".vectors";

std::mutex& folder_lock() {
    static std::mutex lock;
    return lock;
}

bool id_characters(std::string_view id, std::size_t max, bool (*allowed)(char)) {
    return !id.empty() && id.size() <= max && std::all_of(id.begin(), id.end(), allowed);
}

Result<std::filesystem::path> conversation_dir(const Result<std::filesystem::path>& data_dir,
                                               std::string_view conversation) {
    if (!valid_conversation_id(conversation)) return make_error("invalid conversation id");
    return storage::resolve_data_path(data_dir, "attachments/" + std::string(conversation));
}

Result<std::filesystem::path> record_path(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                                          std::string_view attachment) {
    if (!valid_attachment_id(attachment)) return make_error("invalid attachment id");
    auto dir = conversation_dir(data_dir, conversation);
    if (!dir) return dir;
    return *dir / (std::string(attachment) + std::string(kRecordExtension));
}

// Reading a record: every field is required and of its type; unknown keys
// are skipped, so a later version may add some.
template <class T>
Result<T> field(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end()) return make_error(std::string("missing `") + key + "`");
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return make_error(std::string("`") + key + "` is not a string");
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uintmax_t>) {
        if (!found->is_number_integer()) return make_error(std::string("`") + key + "` is not an integer");
        if constexpr (std::is_same_v<T, std::uintmax_t>)
            if (found->is_number_integer() && !found->is_number_unsigned() && found->get<std::int64_t>() < 0)
                return make_error(std::string("`") + key + "` is negative");
    } else {
        if (!found->is_array()) return make_error(std::string("`") + key + "` is not a list");
    }
    return found->get<T>();
}

// nlohmann's parser keeps the last of two equal keys without a word; a
// record is read strictly, so a key given twice (at any depth) is an error,
// as in the other records. The callback sees every key of every object as it
// is read, with the objects open around it on a stack.
class DuplicateKeyCheck {
public:
    bool operator()(int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            m_open.emplace_back();
        } else if (event == Event::object_end) {
            if (!m_open.empty()) m_open.pop_back();
        } else if (event == Event::key && !m_open.empty() && !m_open.back().insert(parsed.get<std::string>()).second) {
            m_duplicate = parsed.get<std::string>();
        }
        return true;
    }
    const std::optional<std::string>& duplicate() const { return m_duplicate; }

private:
    std::vector<std::set<std::string>> m_open;
    std::optional<std::string> m_duplicate;
};

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<rag::DocumentPassage> parse_passage(const nlohmann::json& entry, const std::vector<std::string>& pages) {
    if (!entry.is_object()) return make_error("a passage is not an object");
    auto text = field<std::string>(entry, "text");
    auto page = field<std::int64_t>(entry, "page");
    auto begin = field<std::int64_t>(entry, "begin");
    auto end = field<std::int64_t>(entry, "end");
    if (!text) return Error{text.error()};
    if (!page) return Error{page.error()};
    if (!begin) return Error{begin.error()};
    if (!end) return Error{end.error()};
    if (*page < 1 || static_cast<std::size_t>(*page) > pages.size()) return make_error("a passage's page is not one of the document's");
    const std::size_t page_size = pages[static_cast<std::size_t>(*page) - 1].size();
    if (*begin < 0 || *end < *begin || static_cast<std::size_t>(*end) > page_size)
        return make_error("a passage's place is outside its page");
    return rag::DocumentPassage{std::move(*text), static_cast<std::uint32_t>(*page), static_cast<std::size_t>(*begin),
                                static_cast<std::size_t>(*end)};
}

}  // namespace

bool valid_conversation_id(std::string_view id) {
    return id_characters(id, 64, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool valid_attachment_id(std::string_view id) {
    return id.size() == 16 &&
           id_characters(id, 16, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string new_attachment_id() {
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t value = 0;
    {
        std::lock_guard guard(lock);
        value = generator();
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id(16, '0');
    for (std::size_t i = 0; i < 16; ++i) id[15 - i] = kDigits[(value >> (4 * i)) & 0xF];
    return id;
}

std::string document_record_text(const StoredDocument& document) {
    nlohmann::ordered_json record;
    record["version"] = kRecordVersion;
    record["attachment"] = document.attachment;
    record["name"] = document.name;
    record["addedAt"] = document.added_at;
    record["size"] = document.size;
    record["sha256"] = document.sha256;
    record["format"] = document.format;
    record["pages"] = document.pages;
    record["ocrPages"] = document.ocr_pages;
    nlohmann::ordered_json passages = nlohmann::ordered_json::array();
    for (const rag::DocumentPassage& passage : document.passages)
        passages.push_back({{"page", passage.page}, {"begin", passage.begin}, {"end", passage.end}, {"text", passage.text}});
    record["passages"] = std::move(passages);
    // A PDF's text layer may hold bytes that are not UTF-8.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<StoredDocument> parse_document_record(std::string_view text) {
    if (!storage::is_valid_utf8(text)) return make_error("the record is not UTF-8");
    DuplicateKeyCheck keys;
    nlohmann::json record = nlohmann::json::parse(text, std::ref(keys), false);
    if (record.is_discarded()) return make_error("the record is not JSON");
    if (keys.duplicate()) return make_error("the key `" + *keys.duplicate() + "` is given twice");
    if (!record.is_object()) return make_error("the record is not an object");
    auto version = field<std::int64_t>(record, "version");
    if (!version) return Error{version.error()};
    if (*version != kRecordVersion) return make_error("the record's version " + std::to_string(*version) + " is not 1");
    StoredDocument document;
    auto attachment = field<std::string>(record, "attachment");
    auto name = field<std::string>(record, "name");
    auto added_at = field<std::int64_t>(record, "addedAt");
    auto size = field<std::uintmax_t>(record, "size");
    auto sha256 = field<std::string>(record, "sha256");
    auto format = field<std::string>(record, "format");
    if (!attachment) return Error{attachment.error()};
    if (!name) return Error{name.error()};
    if (!added_at) return Error{added_at.error()};
    if (!size) return Error{size.error()};
    if (!sha256) return Error{sha256.error()};
    if (!format) return Error{format.error()};
    if (!valid_attachment_id(*attachment)) return make_error("`attachment` is not an attachment id");
    if (name->empty()) return make_error("`name` is empty");
    if (!is_hex_digest(*sha256)) return make_error("`sha256` is not a SHA-256 digest");
    if (*format != "pdf" && *format != "docx" && *format != "odt" && *format != "text" && *format != "image")
        return make_error("`format` is not one the program reads");
    const auto pages = record.find("pages");
    if (pages == record.end() || !pages->is_array() || pages->empty()) return make_error("`pages` is not a list of pages");
    for (const auto& page : *pages) {
        if (!page.is_string()) return make_error("a page is not a text");
        document.pages.push_back(page.get<std::string>());
    }
    const auto ocr = record.find("ocrPages");
    if (ocr == record.end() || !ocr->is_array()) return make_error("`ocrPages` is not a list");
    for (const auto& page : *ocr) {
        if (!page.is_number_unsigned() || page.get<std::uint64_t>() < 1 || page.get<std::uint64_t>() > document.pages.size() ||
            (!document.ocr_pages.empty() && page.get<std::uint64_t>() <= document.ocr_pages.back()))
            return make_error("`ocrPages` is not a list of the document's pages in order");
        document.ocr_pages.push_back(page.get<std::uint32_t>());
    }
    const auto passages = record.find("passages");
    if (passages == record.end() || !passages->is_array()) return make_error("`passages` is not a list");
    for (const auto& entry : *passages) {
        auto passage = parse_passage(entry, document.pages);
        if (!passage) return Error{passage.error()};
        document.passages.push_back(std::move(*passage));
    }
    document.attachment = std::move(*attachment);
    document.name = std::move(*name);
    document.added_at = *added_at;
    document.size = *size;
    document.sha256 = std::move(*sha256);
    document.format = std::move(*format);
    return document;
}

Result<bool> save_document(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                           const StoredDocument& document, const std::atomic<bool>* cancelled) {
    auto path = record_path(data_dir, conversation, document.attachment);
    if (!path) return Error{path.error()};
    const std::string text = document_record_text(document);
    std::lock_guard guard(folder_lock());
    if (cancelled && cancelled->load()) return false;
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error) return make_error("create_dir_all(" + path->parent_path().string() + "): " + error.message());
    if (auto replaced = storage::replace_file(*path, storage::temporary_path_for(*path), text,
                                              storage::Durability::Flushed);
        !replaced)
        return Error{replaced.error()};
    return true;
}

Result<StoredDocument> load_document(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                                     std::string_view attachment) {
    auto path = record_path(data_dir, conversation, attachment);
    if (!path) return Error{path.error()};
    std::error_code error;
    if (!std::filesystem::exists(*path, error)) return make_error("no such attachment");
    auto text = storage::load_record_text(*path);
    if (!text) return Error{text.error()};
    auto document = parse_document_record(*text);
    if (!document) return make_error(path->string() + ": " + document.error());
    if (document->attachment != attachment) return make_error(path->string() + ": the record names another attachment");
    return document;
}

ConversationDocuments load_documents(const Result<std::filesystem::path>& data_dir, std::string_view conversation) {
    ConversationDocuments found;
    auto dir = conversation_dir(data_dir, conversation);
    if (!dir) {
        found.problems.push_back({"", dir.error()});
        return found;
    }
    std::error_code error;
    if (!std::filesystem::exists(*dir, error)) return found;
    std::vector<std::string> ids;
    for (std::filesystem::directory_iterator entry(*dir, error), end; !error && entry != end; entry.increment(error)) {
        const std::string file = entry->path().filename().string();
        if (!file.ends_with(kRecordExtension)) continue;  // the .json.tmp companions among them
        const std::string id = file.substr(0, file.size() - kRecordExtension.size());
        if (valid_attachment_id(id)) ids.push_back(id);
    }
    if (error) found.problems.push_back({"", "read_dir(" + dir->string() + "): " + error.message()});
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
        auto document = load_document(data_dir, conversation, id);
        if (document) {
            found.documents.push_back(std::move(*document));
        } else {
            found.problems.push_back({id, document.error()});
        }
    }
    std::stable_sort(found.documents.begin(), found.documents.end(),
                     [](const StoredDocument& a, const StoredDocument& b) { return a.added_at < b.added_at; });
    return found;
}

Result<std::filesystem::path> document_vectors_path(const Result<std::filesystem::path>& data_dir,
                                                    std::string_view conversation, std::string_view attachment) {
    auto path = record_path(data_dir, conversation, attachment);
    if (!path) return path;
    return path->replace_extension(kVectorsExtension);
}

Result<bool> save_document_vectors(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                                   std::string_view attachment, std::string_view bytes) {
    auto record = record_path(data_dir, conversation, attachment);
    if (!record) return Error{record.error()};
    auto path = document_vectors_path(data_dir, conversation, attachment);
    if (!path) return Error{path.error()};
    std::lock_guard guard(folder_lock());
    std::error_code error;
    if (!std::filesystem::exists(*record, error)) return false;
    // A cache: made again from the record when it does not read.
    if (auto replaced = storage::replace_file(*path, storage::temporary_path_for(*path), bytes,
                                              storage::Durability::Unflushed);
        !replaced)
        return Error{replaced.error()};
    return true;
}

Result<void> remove_document(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                             std::string_view attachment) {
    auto path = record_path(data_dir, conversation, attachment);
    if (!path) return Error{path.error()};
    std::filesystem::path vectors = *path;
    vectors.replace_extension(kVectorsExtension);
    std::lock_guard guard(folder_lock());
    std::error_code error;
    std::filesystem::remove(*path, error);
    if (error) return make_error("remove(" + path->string() + "): " + error.message());
    std::filesystem::remove(vectors, error);
    if (error) return make_error("remove(" + vectors.string() + "): " + error.message());
    return {};
}

Result<void> remove_conversation_documents(const Result<std::filesystem::path>& data_dir,
                                           std::string_view conversation) {
    auto dir = conversation_dir(data_dir, conversation);
    if (!dir) return Error{dir.error()};
    std::lock_guard guard(folder_lock());
    std::error_code error;
    std::filesystem::remove_all(*dir, error);
    if (error) return make_error("remove_dir_all(" + dir->string() + "): " + error.message());
    return {};
}

}  // namespace quillon::attachments
