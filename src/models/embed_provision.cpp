#include "models/embed_provision.h"

#include "llama_runtime/backend.h"
#include "models/download.h"
#include "models/model_files.h"
#include "storage/data_path.h"

namespace quillon::models {

void provision_embed_model(const shell::AppHandle& app, rag::EmbeddingEngine& engine) {
    if (engine.embedding_model_loaded()) return;
    std::filesystem::path path;
    if (auto found = locate_embed_model_file(app)) {
        path = *found;
    } else {
        auto downloaded = download_verified(app, DownloadKind::embed());
        if (!downloaded) return;  // retried at the next start
        path = *downloaded;
    }
    if (!chat::backend_ready()) return;
    // The load's error is not shown anywhere: without the embedding model,
    // answers still draw on passages found by their words.
    (void)engine.load_embedding_model(path, storage::resolve_data_path(app, kVectorCacheFile));
}

void provision_embed_model(const shell::AppHandle& app) { provision_embed_model(app, rag::embedding_engine()); }

}  // namespace quillon::models
