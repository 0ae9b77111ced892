#pragma once

// Reading and atomically replacing the record files of the data directory.
// Errors follow the file family: "read({path}): {err}",
// "create_dir_all({path}): {err}", "write({path}): {err}",
// "rename({from} -> {to}): {err}".

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quillon::storage {

// The whole file as UTF-8 text; an empty text when the file (or its
// directory) does not exist. A directory, an unreadable file or text that is
// not UTF-8 fails with "read({path}): {err}".
Result<std::string> load_record_text(const std::filesystem::path& path);

// Replaces path with text, exactly as given, so that a reader (or the disk
// after a crash or power loss) holds the whole old text or the whole new one.
// The text goes to a companion with the extension "json.tmp" beside the
// target (settings.json -> settings.json.tmp), is flushed to stable storage,
// and is renamed onto the target; the directory is flushed after the rename.
// Missing parent directories are created. On failure the target is untouched.
// A companion that could not be written or flushed is removed (on a full disk
// it would keep the space a smaller save needs); after a failed rename it
// remains, holding the whole new text, and the next save reuses it.
Result<void> save_record_text(const std::filesystem::path& path, std::string_view text);

// The companion a save writes first.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace quillon::storage
