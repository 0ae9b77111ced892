#include "storage/atomic_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "storage/file_ops.h"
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

    const auto temporary = temporary_path_for(path);
    {
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd) return file_error("write", temporary, os_error_text(errno));
        // A companion that could not be written whole holds nothing worth
        // keeping, and on a full disk it holds the very space that the next,
        // smaller save needs: it goes.
        const auto failed = [&](const std::string& cause) {
            (void)fd.close();
            (void)::unlink(temporary.c_str());
            return file_error("write", temporary, cause);
        };
        if (auto written = write_all(fd.get(), text); !written) return failed(written.error());
        // Without this flush a power loss soon after the rename can leave an
        // empty or missing record: the rename may reach the disk before the data.
        if (auto flushed = flush_to_stable_storage(fd.get()); !flushed) return failed(flushed.error());
        if (fd.close() != 0) return failed(os_error_text(errno));
    }

    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return rename_error(temporary, path, os_error_text(errno));
    sync_directory(parent);
    return {};
}

}  // namespace quillon::storage
