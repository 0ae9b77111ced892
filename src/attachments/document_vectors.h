#pragma once

// The vectors of a document's passages for the embedding model in use, so
// that a document is searched by meaning as the corpus is. They are made once
// per document and model file and kept beside the record
// (attachments/<conversation>/<attachment>.vectors) in the passage vector
// cache's format: its fingerprint over the document's passages, its model
// size that of the embedding model's file. A file that does not describe
// exactly these passages and this model is made again.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "attachments/attachment_store.h"
#include "common/result.h"
#include "rag/embedding_engine.h"
#include "rag/vector_cache.h"

namespace quillon::attachments {

// The document's passage vectors, read from their file or made (and then
// written, while the record is there and the model's file is known). Nothing
// without an embedding model, when an embedding fails, or when stopped()
// says so between two passages; the document is then searched by its words.
std::optional<rag::PassageVectorSet> document_passage_vectors(const Result<std::filesystem::path>& data_dir,
                                                              std::string_view conversation,
                                                              const StoredDocument& document,
                                                              const rag::EmbeddingEngine& engine,
                                                              const std::function<bool()>& stopped = {});

}  // namespace quillon::attachments
