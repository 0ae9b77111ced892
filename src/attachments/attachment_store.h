#pragma once

// The documents attached to a conversation, kept in the data directory under
// attachments/<conversation>/<attachment>.json: the name of the person's
// file, its size, SHA-256 and format, the text of each page, and the
// passages. The file itself is not copied. Each record is written whole
// with storage::replace_file (flushed) and read back strictly: a record that
// does not read is reported with its reason and never written over.
//
// One lock guards the folder: a record is written, and a conversation's
// folder removed, holding it, so that a reading that ends after its
// conversation was deleted cannot bring the folder back. It is taken alone,
// never with another lock held.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "rag/document_passages.h"

namespace quillon::attachments {

struct StoredDocument {
    std::string attachment;     // the record's id: 16 lowercase hex digits
    std::string name;           // the file's name as the person saw it
    std::int64_t added_at = 0;  // milliseconds since the epoch
    std::uintmax_t size = 0;
    std::string sha256;
    std::string format;  // "pdf", "docx", "odt", "text", "image"
    std::vector<std::string> pages;
    std::vector<std::uint32_t> ocr_pages;  // the pages read by OCR, from 1, ascending
    std::vector<rag::DocumentPassage> passages;
};

struct DocumentProblem {
    std::string attachment;
    std::string error;
};

struct ConversationDocuments {
    std::vector<StoredDocument> documents;  // in the order they were added
    std::vector<DocumentProblem> problems;  // records that do not read
};

// Conversation ids are the page's (UUIDs): 1 to 64 of [A-Za-z0-9-]. Anything
// else is refused before it becomes part of a path.
bool valid_conversation_id(std::string_view id);
bool valid_attachment_id(std::string_view id);
// A new attachment id, random.
std::string new_attachment_id();

// The record's JSON text, and the record read back from it. The reader
// fails with what is wrong.
std::string document_record_text(const StoredDocument& document);
Result<StoredDocument> parse_document_record(std::string_view text);

// Writes the record unless cancelled is set (checked under the folder's lock).
// Returns false, writing nothing, when it was.
Result<bool> save_document(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                           const StoredDocument& document, const std::atomic<bool>* cancelled);
ConversationDocuments load_documents(const Result<std::filesystem::path>& data_dir, std::string_view conversation);
Result<StoredDocument> load_document(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                                     std::string_view attachment);
// The vectors of a record's passages, kept beside it as
// attachments/<conversation>/<attachment>.vectors (see document_vectors.h).
Result<std::filesystem::path> document_vectors_path(const Result<std::filesystem::path>& data_dir,
                                                    std::string_view conversation, std::string_view attachment);
// Writes them, replacing the file whole, while the record is there (checked
// under the folder's lock, so a removed document does not get them back);
// false, writing nothing, when it is not.
Result<bool> save_document_vectors(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                                   std::string_view attachment, std::string_view bytes);
// Removing a record that is not there succeeds; its vectors go with it.
Result<void> remove_document(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                             std::string_view attachment);
Result<void> remove_conversation_documents(const Result<std::filesystem::path>& data_dir,
                                           std::string_view conversation);

}  // namespace quillon::attachments
