#include "storage/atomic_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "storage/utf8.h"

namespace quillon::storage {

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

std::string shown(const std::filesystem::path& path) { return path.string(); }

Error file_error(std::string_view operation, const std::filesystem::path& path, const std::string& cause) {
    return make_error(std::string(operation) + "(" + shown(path) + "): " + cause);
}

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return make_error(os_error(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Flushes the directory entry of a rename. Some file systems cannot sync a
// directory (EINVAL); the rename itself has then succeeded and the new text
// is in place, so a failure here is not reported as a failed save.
void sync_directory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary.replace_extension("json.tmp");
    return temporary;
}

Result<std::string> load_record_text(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::string();
        return file_error("read", path, os_error(errno));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return file_error("read", path, os_error(errno));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!is_valid_utf8(text)) return file_error("read", path, "stream did not contain valid UTF-8");
    return text;
}

Result<void> save_record_text(const std::filesystem::path& path, std::string_view text) {
    const auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return file_error("create_dir_all", parent, ec.message());
    }

    const auto temporary = temporary_path_for(path);
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd) return file_error("write", temporary, os_error(errno));
        if (auto written = write_all(fd.get(), text); !written) return file_error("write", temporary, written.error());
        // Without this flush a power loss soon after the rename can leave an
        // empty or missing record: the rename may reach the disk before the data.
        if (::fsync(fd.get()) != 0) return file_error("write", temporary, os_error(errno));
        if (fd.close() != 0) return file_error("write", temporary, os_error(errno));
    }

    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return make_error("rename(" + shown(temporary) + " -> " + shown(path) + "): " + os_error(errno));
    sync_directory(parent);
    return {};
}

}  // namespace quillon::storage
