/*
 * Wraps POSIX file calls so that failures come back as results carrying the system's text, to
 * which callers add the operation and path through file_error or rename_error. Writing and
 * flushing work on a descriptor the caller keeps open and owns. The directory sync opens its own
 * descriptor and reuses the same flush.
 */
#include "storage/file_ops.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace quillon::storage {

std::string os_error_text(int code) { return std::system_category().message(code); }

Error file_error(std::string_view operation, const std::filesystem::path& path, std::string_view cause) {
    return make_error(std::string(operation) + "(" + path.string() + "): " + std::string(cause));
}

Error rename_error(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view cause) {
    return make_error("rename(" + from.string() + " -> " + to.string() + "): " + std::string(cause));
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal arrived before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return make_error(os_error_text(errno));
        }
        // A short write leaves the rest for the next round: 4096 of 10000 bytes written leaves
        // 5904.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> flush_to_stable_storage(int fd) {
#if defined(__APPLE__)
    if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
    // File systems without the full flush (network and some external
    // volumes) answer ENOTSUP or EINVAL; fsync is the best they offer.
    if (errno != ENOTSUP && errno != EINVAL) return make_error(os_error_text(errno));
#endif
    if (::fsync(fd) != 0) return make_error(os_error_text(errno));
    return {};
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
    (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)length;
#endif
}

void sync_directory(const std::filesystem::path& dir) {
    // The parent_path of a bare file name is empty, which stands for the current directory.
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)flush_to_stable_storage(fd.get());
}

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    // A link whose target is gone counts as absent, because stat follows it.
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace quillon::storage
