#pragma once

// import_model_file: the person picks a GGUF file of their own in the
// system's open dialog and it becomes a tier's chat model. The page names
// only the tier; the path comes from the dialog and never from the page, so
// nothing the page sends can make the program read a file the person did
// not choose.

#include <nlohmann/json_fwd.hpp>

#include "runtime/app_handle.h"
#include "runtime/command.h"

namespace quillon::app {

// {"tier":"small"|"medium"} (absent or null: the tier in use). On the
// calling (main) thread: decodes the argument (a bad one is answered at
// once) and runs the window's open dialog, filtered to *.gguf; a cancel is
// answered at once with null. The chosen file is then checked and installed
// on the pool for blocking work (chat::import_own_model), which answers
// {"tier","name","method":"link"|"copy","warning":text|null,"reloading":bool}
// or the Russian reason the file was refused or could not be installed.
// Returns at once.
void start_import_model_file(const nlohmann::json& args, const runtime::Responder& responder,
                             const runtime::AppHandle& app);

}  // namespace quillon::app
