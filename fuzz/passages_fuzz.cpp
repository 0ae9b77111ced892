// Cutting a document into passages: every passage is trimmed and not empty,
// none holds a section heading after its first line, and the index built
// from them counts only terms that have a weight.

#include <string>

#include "fuzz/fuzz_check.h"
#include "rag/knowledge_index.h"
#include "rag/unicode_text.h"

using namespace quillon::rag;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string document(quillon::fuzz::as_text(data, size));
    const auto passages = split_into_passages(document);
    for (const std::string& passage : passages) {
        FUZZ_CHECK(!passage.empty());
        FUZZ_CHECK(trim_white_space(passage) == passage);
        FUZZ_CHECK(passage.find("\n## ") == std::string::npos);
    }

    const KnowledgeIndex index = build_knowledge_index(std::span<const std::string>(&document, 1));
    FUZZ_CHECK(index.passages.size() == passages.size());
    for (std::size_t i = 0; i < passages.size(); ++i) {
        FUZZ_CHECK(index.passages[i].text == passages[i]);
        for (const auto& [term, count] : index.passages[i].terms) {
            FUZZ_CHECK(count > 0);
            const auto weight = index.idf.find(term);
            FUZZ_CHECK(weight != index.idf.end() && weight->second > 0.0f);
        }
    }
    return 0;
}
