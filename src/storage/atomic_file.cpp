#include "storage/atomic_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "storage/file_ops.h"
#include "storage/replace_file.h"
#include "storage/utf8.h"

namespace quillon::storage {

namespace {

Error read_error(const std::filesystem::path& path, std::string_view cause) { return file_error("read", path, cause); }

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
        return read_error(path, os_error_text(errno));
    }
    std::string text;
    // Reserved at the size the file has now, so a large record is not
    // copied again each time the text doubles.
    if (struct stat info {}; ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return read_error(path, os_error_text(errno));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (!is_valid_utf8(text)) return read_error(path, "stream did not contain valid UTF-8");
    return text;
}

Result<void> save_record_text(const std::filesystem::path& path, std::string_view text) {
    const auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return file_error("create_dir_all", parent, ec.message());
    }
    return replace_file(path, temporary_path_for(path), text, Durability::Flushed);
}

}  // namespace quillon::storage
