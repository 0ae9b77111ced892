#pragma once

// The embedding task: once per run, after the chat model's first load, the
// embedding model is found in the data directory or fetched from the model
// server, and loaded. It runs silently: no status, no event, and a failure
// only leaves retrieval working by shared words until the next start.

#include "models/model_services.h"
#include "rag/embedding_engine.h"

namespace quillon::models {

// Blocking; for the pool for blocking work. Loads into engine the file found
// at "models/embed.gguf" (or downloaded there), registering
// "models/embed-vectors.cache" as the place of the passage vectors.
void provision_embed_model(const ModelServices& services, rag::EmbeddingEngine& engine);

// The same for the process's embedding engine.
void provision_embed_model(const ModelServices& services);

}  // namespace quillon::models
