#pragma once

// The commands of the documents view: the templates, and saving a finished
// document where the person chooses.

#include <string>

#include "app/command_args.h"
#include "common/result.h"
#include "runtime/app_handle.h"

namespace quillon::app {

// The sample documents of the corpus:
// [{"id":"…","title":"…","document":N,"passage":P,"text":"…"}], blanks in the
// text written {{Label}}.
Result<std::string> handle_list_templates(const CommandArgs& args, const runtime::AppHandle& app);

// {"suggestedName":"…","text":"…"}: asks where to save with the system's save
// dialog (the window's FileDialogs), then writes the text there, replacing a
// file whole (storage::save_document_text: through a link to the file it
// names; a folder, pipe or device refused in Russian). The saved path as a
// JSON string, or null when the person cancelled. Fails with the file error
// texts or that refusal.
Result<std::string> handle_save_text_file(const CommandArgs& args, const runtime::AppHandle& app);

// The file name a suggested name comes to: its last component, without
// control characters; "Документ.txt" when nothing is left.
std::string suggested_file_name(const std::string& suggested);

}  // namespace quillon::app
