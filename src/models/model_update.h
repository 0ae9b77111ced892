#pragma once

// Telling the user when the model server publishes a chat model other than
// the installed one, and clearing the way for the new file.

#include <string>

#include "common/result.h"
#include "models/model_services.h"

namespace quillon::models {

inline constexpr const char* kModelUpdateEvent = "model-update-available";

// The file hashes are read in pieces of this size.
inline constexpr std::size_t kUpdateHashBufferBytes = 1 << 20;

// Compares the installed model of the machine's tier with the manifest and
// announces a difference. The installed model's identity is its record's
// hash, or (without one) the hash of the data directory's file, computed here
// once and recorded. Silent on every failure. Blocking; run once per process
// after the first "ready".
void check_model_update(const ModelServices& services);

// Stores value as the pending update, then (lock released) sends it as
// "model-update-available". The event is sent even when the store is skipped.
void announce_model_update(const ModelServices& services, const std::string& value);

// Asks a running generation to stop, waits for the model lock and frees the
// model, then deletes the tier's model file and record and the older
// layout's files from the data directory and clears the pending update. The
// next load downloads the current file. Fails only on a poisoned model lock,
// with nothing deleted. Blocking: it can wait for a download or generation.
Result<void> update_model(const ModelServices& services);

}  // namespace quillon::models
