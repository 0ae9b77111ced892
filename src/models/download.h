#pragma once

// Fetching a missing model file from the model server and installing it only
// after its checks: the length the server declared and the SHA-256 the
// manifest names. The bytes stream through one 64 KiB buffer into a partial
// file beside the final one, hashed on the way, so a file of many gigabytes
// is never held in memory or read back.

#include <filesystem>
#include <functional>
#include <string>

#include "app_state/model_status.h"
#include "common/result.h"
#include "models/http_client.h"
#include "models/model_services.h"
#include "models/model_tier.h"

namespace quillon::models {

// The chat model of a tier, or the embedding model.
struct DownloadKind {
    enum class Model { Main, Embed };
    Model model = Model::Main;
    ModelTier tier = ModelTier::Small;

    static DownloadKind main(ModelTier tier) { return {Model::Main, tier}; }
    static DownloadKind embed() { return {Model::Embed, ModelTier::Small}; }
};

// Told the "downloading" status of a chat-model download: first with nothing
// received, then as its bytes arrive (see DownloadProgress).
using DownloadProgressSink = std::function<void(const app_state::ModelStatus& status)>;

// One download: what it fetches, where it installs it and where it tells how
// far it is.
struct DownloadRequest {
    DownloadKind kind;
    std::filesystem::path destination;    // the installed file; the partial file goes beside it
    std::filesystem::path source_record;  // a chat model's ".source" record, written after success
    std::string server_address;           // the manifest and the file are fetched below it
    DownloadProgressSink progress;        // chat models only; may be empty
};

// The request for kind as the application makes it: into the data directory,
// from its model server, a chat model's progress reported as the model
// status. Fails with "cannot resolve AppLocalData path: {err}" before
// anything is fetched.
Result<DownloadRequest> download_request(const ModelServices& services, const DownloadKind& kind);

// Blocking; for background tasks. Gives the installed file's path, or the
// error text, whose wording a user may read. For the chat model it reports
// progress and writes the ".source" record after success. On failure the
// partial file it made is removed (the next attempt starts from byte 0
// anyway), the final file is untouched, and nothing is retried. Tests choose shorter time-outs.
Result<std::filesystem::path> download_verified(const DownloadRequest& request,
                                                const HttpTimeouts& timeouts = HttpTimeouts{});

}  // namespace quillon::models
