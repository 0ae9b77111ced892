#pragma once

// The person's documents in a conversation. attach_document opens the
// system's open dialog itself, as the model import does: the page names the
// conversation only and hears back the files' names, never a path. Each
// chosen file is read on the pool for blocking work, reporting
// "attachment-progress" {"conversation","attachment","done","total"} after
// each page and "attachment-finished" {"conversation","attachment","name",
// "document":summary|null,"error":text|null,"stopped":bool} at its end.
//
// attach_document {"conversation"}: null on a cancel, otherwise
//   [{"attachment","name"}] for the readings begun.
// cancel_attachment {"attachment"}: true when a reading was stopped.
// list_documents {"conversation"}: {"documents":[summary],"reading":[{"attachment",
//   "name","done","total"}],"problems":[{"attachment","error"}]}, summary being
//   {"attachment","name","size","pages","format","sha256","addedAt"}.
// get_document_page {"conversation","attachment","page","passage"?}:
//   {"attachment","name","page","pages","text","marked":{"before","passage","after"}|null}.
// remove_document {"conversation","attachment"}: null (also stops its reading).
// remove_conversation_documents {"conversation"}: null; every document of
//   the conversation and every reading for it are gone.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/command_args.h"
#include "runtime/app_handle.h"
#include "runtime/command.h"

namespace quillon::app {

inline constexpr const char* kAttachmentProgressEvent = "attachment-progress";
inline constexpr const char* kAttachmentFinishedEvent = "attachment-finished";

// The dialog runs on the calling (main) thread; returns at once.
void start_attach_document(const nlohmann::json& args, const runtime::Responder& responder, const runtime::AppHandle& app);

Result<std::string> handle_cancel_attachment(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_list_documents(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_get_document_page(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_remove_document(const CommandArgs& args, const runtime::AppHandle& app);
Result<std::string> handle_remove_conversation_documents(const CommandArgs& args, const runtime::AppHandle& app);

}  // namespace quillon::app
