#pragma once

// Fetching a missing model file from the model server and installing it only
// after its checks: the length the server declared and the SHA-256 the
// manifest names. The bytes stream through one 64 KiB buffer into a partial
// file beside the final one, hashed on the way, so a file of many gigabytes
// is never held in memory or read back.

#include <filesystem>

#include "common/result.h"
#include "models/http_client.h"
#include "models/model_tier.h"
#include "runtime/app_handle.h"

namespace quillon::models {

// The chat model of a tier, or the embedding model.
struct DownloadKind {
    enum class Model { Main, Embed };
    Model model = Model::Main;
    ModelTier tier = ModelTier::Small;

    static DownloadKind main(ModelTier tier) { return {Model::Main, tier}; }
    static DownloadKind embed() { return {Model::Embed, ModelTier::Small}; }
};

// Blocking; for background tasks. Gives the installed file's path, or the
// error text, whose wording a user may read. For the chat model it reports
// "downloading" with progress and writes the tier's ".source" record after
// success. On failure the partial file stays where it is, the final file is
// untouched, and nothing is retried.
Result<std::filesystem::path> download_verified(const shell::AppHandle& app, const DownloadKind& kind);

// The same with chosen time-outs, for tests that must not wait half a minute.
Result<std::filesystem::path> download_verified(const shell::AppHandle& app, const DownloadKind& kind,
                                                const HttpTimeouts& timeouts);

}  // namespace quillon::models
