#include "attachments/document_retrieval.h"

#include <algorithm>

#include "attachments/document_vectors.h"
#include "rag/knowledge_index.h"
#include "rag/unicode_text.h"

namespace quillon::attachments {

std::string document_passage_label(const std::string& name, std::uint32_t page) {
    return "Документ пользователя «" + name + "», стр. " + std::to_string(page);
}

DocumentMeaning document_meaning(const Result<std::filesystem::path>& data_dir, std::string_view conversation,
                                 const std::vector<StoredDocument>& documents, const std::vector<std::string>& queries,
                                 const rag::EmbeddingEngine& engine, const std::function<bool()>& stopped) {
    DocumentMeaning meaning;
    if (!engine.embedding_model_loaded() || documents.empty()) return meaning;
    for (const std::string& query : queries)
        meaning.queries.push_back(rag::trim_white_space(query).empty()
                                      ? std::nullopt
                                      : engine.embed_text(query, rag::EmbedKind::query));
    for (const StoredDocument& document : documents)
        meaning.documents.push_back(document_passage_vectors(data_dir, conversation, document, engine, stopped));
    return meaning;
}

std::vector<RetrievedDocumentPassage> retrieve_document_passages(const std::vector<StoredDocument>& documents,
                                                                 const std::vector<std::string>& queries,
                                                                 std::size_t max_total,
                                                                 const DocumentMeaning& meaning) {
    std::vector<std::vector<std::size_t>> ranked;
    ranked.reserve(documents.size());
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const bool has_vectors = d < meaning.documents.size() && meaning.documents[d].has_value();
        ranked.push_back(rag::best_document_passages(documents[d].passages, queries, kDocumentPassageShare,
                                                     &rag::knowledge_index(), meaning.queries,
                                                     has_vectors ? &*meaning.documents[d] : nullptr));
    }

    const std::size_t wanted = std::min(max_total, std::max(kDocumentPassageShare, documents.size()));
    std::vector<RetrievedDocumentPassage> found;
    for (std::size_t rank = 0; found.size() < wanted; ++rank) {
        bool any = false;
        for (std::size_t d = 0; d < documents.size() && found.size() < wanted; ++d) {
            if (rank >= ranked[d].size()) continue;
            any = true;
            const StoredDocument& document = documents[d];
            const rag::DocumentPassage& passage = document.passages[ranked[d][rank]];
            found.push_back({document.attachment, document.name, passage.page, ranked[d][rank],
                             document_passage_label(document.name, passage.page) + "\n" + passage.text});
        }
        if (!any) break;
    }
    return found;
}

}  // namespace quillon::attachments
