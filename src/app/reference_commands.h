#pragma once

// The commands of the reference view: the built-in corpus's documents and
// sections, one section's text, and a search over it.

#include <string>

#include "app/command_args.h"
#include "common/result.h"
#include "runtime/app_handle.h"

namespace quillon::app {

// [{"document":N,"title":"…","sections":[{"heading":"…","passage":P}]}]
Result<std::string> handle_list_reference(const CommandArgs& args, const runtime::AppHandle& app);
// {"passage":P} → the section's Markdown as a JSON string.
Result<std::string> handle_get_reference_passage(const CommandArgs& args, const runtime::AppHandle& app);
// {"query":"…"} → {"hits":[{"document":N,"heading":"…","passage":P,
// "snippet":"…","marks":[{"start":S,"end":E}]}],"cut":null or "…"}, best
// first; marks are the snippet's words the search matched, in UTF-16 code
// units of the snippet. Embeds the query when the embedding model is loaded, which can
// wait for that model's lock: it runs on the pool for blocking work.
Result<std::string> handle_search_reference(const CommandArgs& args, const runtime::AppHandle& app);

}  // namespace quillon::app
