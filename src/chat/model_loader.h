#pragma once

// Getting the chat model of the machine's tier into the model slot:
// downloading it first when no file is found, then loading it with every
// layer offloaded to the GPU, or, when that fails, with none. Loading never
// runs on the window's thread.

#include "chat/chat_services.h"
#include "common/result.h"

namespace quillon::chat {

// Makes sure the slot holds the model, holding the slot's lock throughout
// (a first-run download included, which may take minutes). Reports
// "downloading" (when the file is fetched) and "loading", never "ready" or
// "failed": the caller reports the outcome. Blocking.
Result<void> ensure_model_loaded(const ChatServices& services);

// Starts the model load task on the pool for blocking work and returns at
// once. The task reports "ready" or "failed" with the error text; after the
// first "ready" of the process it starts the model update check.
void start_model_load(const ChatServices& services);

// Reports "loading" and starts the load task; a loaded model stays loaded and
// the task reports "ready" again.
void retry_model_load(const ChatServices& services);

// Asks a running generation to stop, waits for the slot's lock, frees the
// model, then reports "loading" and starts the load task, which reads the
// tier afresh. Blocking: it can wait for a download or a generation to end.
Result<void> reload_model(const ChatServices& services);

}  // namespace quillon::chat
