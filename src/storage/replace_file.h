#pragma once

// The one way the program replaces a file whole: the new bytes go to a
// temporary file beside the target, which is then renamed onto it, so that a
// reader finds the whole old content or the whole new one, never a part.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace quillon::storage {

enum class Durability {
    // The temporary file is flushed to stable storage before the rename and
    // the directory after it, so that the disk too holds the old content or
    // the new one after a crash or a power loss. For what the user keeps,
    // and for records that are dear to make again.
    Flushed,
    // Nothing is flushed: after a power loss the file may be empty or
    // missing. For caches that are checked when read and made again.
    Unflushed,
};

// Writes bytes to temporary (created, or emptied when it exists) and renames
// it onto target; target's directory must exist. Fails with
// "write({temporary}): {err}", after which a temporary file that was opened
// is removed (on a full disk it would keep the space a smaller write needs),
// or with "rename({temporary} -> {target}): {err}", after which it remains,
// holding the whole new content. The target is untouched on failure.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                          std::string_view bytes, Durability durability);

}  // namespace quillon::storage
