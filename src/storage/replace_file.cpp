#include "storage/replace_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "storage/file_ops.h"

namespace quillon::storage {

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                          std::string_view bytes, Durability durability) {
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd) return file_error("write", temporary, os_error_text(errno));
        const auto failed = [&](const std::string& cause) {
            (void)fd.close();
            (void)::unlink(temporary.c_str());
            return file_error("write", temporary, cause);
        };
        if (auto written = write_all(fd.get(), bytes); !written) return failed(written.error());
        // Without this flush a power loss soon after the rename can leave an
        // empty or missing file: the rename may reach the disk before the data.
        if (durability == Durability::Flushed) {
            if (auto flushed = flush_to_stable_storage(fd.get()); !flushed) return failed(flushed.error());
        }
        if (fd.close() != 0) return failed(os_error_text(errno));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) return rename_error(temporary, target, os_error_text(errno));
    if (durability == Durability::Flushed) sync_directory(target.parent_path());
    return {};
}

}  // namespace quillon::storage
