/*
 * Supplies a document's passage vectors, from the file kept for them when it matches and otherwise
 * by embedding every passage anew. Reading and writing both depend on the model file's size and a
 * usable path; lacking either, the vectors are still made but only returned.
 */
#include "attachments/document_vectors.h"

#include <string>
#include <vector>

namespace quillon::attachments {

std::optional<rag::PassageVectorSet> document_passage_vectors(const Result<std::filesystem::path>& data_dir,
                                                              std::string_view conversation,
                                                              const StoredDocument& document,
                                                              const rag::EmbeddingEngine& engine,
                                                              const std::function<bool()>& stopped) {
    if (!engine.embedding_model_loaded() || document.passages.empty()) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(document.passages.size());
    for (const rag::DocumentPassage& passage : document.passages) texts.push_back(passage.text);

    // Without the model file's size the vectors cannot be told from another
    // model's: they are made for this question and not kept.
    const std::optional<rag::VectorCacheLocation> location = engine.vector_cache_location();
    // Ties a kept file to the vector dimension, the passage count, a fingerprint of the texts and
    // the model file's size. The 0 stands in for an unknown size and is never compared or written,
    // since both uses below require location.
    const rag::VectorCacheExpectation expected{engine.embedding_dimension(), static_cast<std::uint32_t>(texts.size()),
                                               rag::texts_fingerprint(texts),
                                               location ? location->model_file_size : 0};
    const auto path = document_vectors_path(data_dir, conversation, document.attachment);
    if (location && path)
        if (auto kept = rag::read_vector_cache_file(*path, expected)) return kept;

    // The views point into texts, which must stay alive and unchanged until the embedding is done.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    auto vectors = rag::embed_passage_texts(views, engine, stopped);
    // Leaving before the write means that a stopped or failed embedding never replaces the kept
    // file.
    if (!vectors) return std::nullopt;
    if (location && path) {
        // Encoded with the same fingerprint and model size that the read above expects, so the
        // next call with unchanged passages and model can match it.
        const std::vector<std::uint8_t> bytes =
            rag::encode_vector_cache(*vectors, expected.fingerprint, expected.model_file_size);
        // A failed write costs the next question the embedding again, nothing more.
        (void)save_document_vectors(data_dir, conversation, document.attachment,
                                    {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    return vectors;
}

}  // namespace quillon::attachments
