#pragma once

// The bodies of the commands that run to completion in the dispatcher, on the
// main thread. Each answers with the JSON text of its success value or with
// its error text.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/command_args.h"
#include "common/result.h"
#include "runtime/app_handle.h"
#include "runtime/command.h"

namespace quillon::app {

using CommandHandler = Result<std::string> (*)(const CommandArgs& args, const runtime::AppHandle& app);

Result<std::string> handle_cancel_generation(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_get_model_status(const CommandArgs& args, const runtime::AppHandle& app);
// Which device answers: {"device":"gpu","name":"…"}, {"device":"cpu","cpuVariant":"…"},
// or {"device":null} while no chat model is loaded.
Result<std::string> handle_get_compute_device(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_retry_model_load(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_get_model_tier_state(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_get_model_update(const CommandArgs& args, const runtime::AppHandle& app);

Result<std::string> handle_load_settings(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_save_settings(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_load_profile(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_save_profile(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_load_conversations(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_save_conversations(const CommandArgs& args, const runtime::AppHandle& app);

Result<std::string> handle_open_url(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_open_external_url(const CommandArgs& args, const runtime::AppHandle& app);

// Commands that wait for the chat model's lock, which a download, load or
// generation can hold for minutes. They run on the pool for blocking work so
// the window is never held up, and answer from there.
using DeferredCommandHandler = CommandHandler;

Result<std::string> handle_reload_model(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_update_model(const CommandArgs& args, const runtime::AppHandle& app);

// generate: the arguments are decoded on the calling thread (a bad argument
// is answered at once); the decoded request moves into a task on the
// asynchronous runtime, which hands the generation to the pool for blocking
// work; the answer is given from there when the generation ends. Returns at
// once.
void start_generate(const nlohmann::json& args, const runtime::Responder& responder, const runtime::AppHandle& app);
// `prepare_answer`: generate's arguments; does on the pool for blocking work
// what generate does before its first piece, silently, and answers null.
void start_prepare_answer(const nlohmann::json& args, const runtime::Responder& responder, const runtime::AppHandle& app);

}  // namespace quillon::app
