#include "models/embed_provision.h"

#include "llama_runtime/backend.h"
#include "models/download.h"
#include "models/model_files.h"
#include "storage/data_path.h"

namespace quillon::models {

void provision_embed_model(const ModelServices& services, rag::EmbeddingEngine& engine) {
    if (engine.embedding_model_loaded()) return;
    std::filesystem::path path;
    if (auto found = locate_embed_model_file(services.places)) {
        path = *found;
    } else {
        auto request = download_request(services, DownloadKind::embed());
        if (!request) return;
        auto downloaded = download_verified(*request);
        if (!downloaded) return;  // retried at the next start
        path = *downloaded;
    }
    if (!llama_runtime::backend_ready()) return;
    // The load's error is not shown anywhere: without the embedding model,
    // answers still draw on passages found by their words.
    (void)engine.load_embedding_model(path, storage::resolve_data_path(services.places.data_dir, kVectorCacheFile));
}

void provision_embed_model(const ModelServices& services) { provision_embed_model(services, rag::embedding_engine()); }

}  // namespace quillon::models
