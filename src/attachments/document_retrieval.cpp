#include "attachments/document_retrieval.h"

#include <algorithm>

#include "rag/knowledge_index.h"

namespace quillon::attachments {

std::string document_passage_label(const std::string& name, std::uint32_t page) {
    return "Документ пользователя «" + name + "», стр. " + std::to_string(page);
}

std::vector<RetrievedDocumentPassage> retrieve_document_passages(const std::vector<StoredDocument>& documents,
                                                                 const std::vector<std::string>& queries,
                                                                 std::size_t max_total) {
    std::vector<std::vector<std::size_t>> ranked;
    ranked.reserve(documents.size());
    for (const StoredDocument& document : documents)
        ranked.push_back(
            rag::best_document_passages(document.passages, queries, kDocumentPassageShare, &rag::knowledge_index()));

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
