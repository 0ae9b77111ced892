#pragma once

// The passages of a conversation's documents that go into an answer's
// prompt. Whenever the conversation has a document, its best passage for the
// question is among them; the documents' passages come before the corpus's
// and take their places from the same budget (rag::kRetrievedPassageCount).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/attachment_store.h"
#include "common/result.h"
#include "rag/embedding_engine.h"
#include "rag/vector_cache.h"

namespace quillon::attachments {

// Of the prompt's passages, the documents' take up to this many (more only
// when more documents are attached, one each), the corpus the rest.
inline constexpr std::size_t kDocumentPassageShare = 2;

struct RetrievedDocumentPassage {
    std::string attachment;
    std::string name;
    std::uint32_t page = 1;
    std::size_t passage = 0;  // its position among the document's passages
    std::string text;         // the passage under its label
};

// «Документ пользователя «NAME», стр. N»: the line in front of a document's
// passage in the prompt, so the model tells the person's paper from the
// reference.
std::string document_passage_label(const std::string& name, std::uint32_t page);

// What compares the documents with the queries by meaning: each query's
// vector (absent for one without) and each document's passage vectors
// (absent for one without; then it is searched by its words alone).
struct DocumentMeaning {
    std::vector<std::optional<std::vector<float>>> queries;
    std::vector<std::optional<rag::PassageVectorSet>> documents;
};

// The vectors for the documents and queries when the embedding model is
// loaded (see document_passage_vectors), else none.
DocumentMeaning document_meaning(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                                 const std::vector<StoredDocument>& documents, const std::vector<std::string>& queries,
                                 const rag::EmbeddingEngine& engine, const std::function<bool()>& stopped = {});

// Each document's best passage first (in the order the documents were
// added), then their next best while fewer than the share are taken; at most
// max_total in all.
std::vector<RetrievedDocumentPassage> retrieve_document_passages(const std::vector<StoredDocument>& documents,
                                                                 const std::vector<std::string>& queries,
                                                                 std::size_t max_total,
                                                                 const DocumentMeaning& meaning = {});

}  // namespace quillon::attachments
