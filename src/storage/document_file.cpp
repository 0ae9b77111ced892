#include "storage/document_file.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "storage/file_ops.h"

namespace quillon::storage {

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

std::string quoted(const std::filesystem::path& path) { return "«" + path.filename().string() + "»"; }

Error folder_in_the_way(const std::filesystem::path& chosen) {
    return make_error("На этом месте папка " + quoted(chosen) +
                      ", а не файл: документ не сохранён. Выберите другое имя файла.");
}

Error not_a_plain_file(const std::filesystem::path& chosen) {
    return make_error(quoted(chosen) +
                      " — не обычный файл, а канал или устройство: документ не сохранён. Выберите другое имя файла.");
}

// The place the text goes to: path itself, or the end of the chain of links
// that starts there (which may not exist yet). Fails when that place is not
// a plain file or absent.
Result<std::filesystem::path> place_to_write(const std::filesystem::path& chosen) {
    std::filesystem::path place = chosen;
    for (int followed = 0;; ++followed) {
        struct stat info {};
        if (::lstat(place.c_str(), &info) != 0) {
            if (errno == ENOENT) return place;
            return file_error("write", place, os_error_text(errno));
        }
        if (S_ISREG(info.st_mode)) return place;
        if (S_ISDIR(info.st_mode)) return folder_in_the_way(chosen);
        if (!S_ISLNK(info.st_mode) || followed == kMaxLinks) return not_a_plain_file(chosen);
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(place, ec);
        if (ec) return file_error("write", place, ec.message());
        place = target.is_absolute() ? target : place.parent_path() / target;
    }
}

// A name beside the target that no file has yet: ".{name}.{pid}-{n}.tmp",
// created exclusively so no file of the person's is ever truncated.
Result<std::pair<std::filesystem::path, UniqueFd>> create_temporary(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        const auto temporary = target.parent_path() / ("." + target.filename().string() + "." +
                                                       std::to_string(::getpid()) + "-" +
                                                       std::to_string(counter.fetch_add(1)) + ".tmp");
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd) return std::pair{temporary, std::move(fd)};
        if (errno != EEXIST) return file_error("write", temporary, os_error_text(errno));
    }
}

}  // namespace

Result<void> save_document_text(const std::filesystem::path& path, std::string_view text) {
    auto target = place_to_write(path);
    if (!target) return Error{target.error()};
    // A folder the dialog named that is not there yet is made, as before.
    if (const auto parent = target->parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return file_error("create_dir_all", parent, ec.message());
    }
    auto created = create_temporary(*target);
    if (!created) return Error{created.error()};
    // Named, not bound: a lambda below captures them.
    std::filesystem::path& temporary = created->first;
    UniqueFd& fd = created->second;
    const auto failed = [&](Error error) {
        (void)fd.close();
        (void)::unlink(temporary.c_str());
        return error;
    };
    if (auto written = write_all(fd.get(), text); !written) return failed(file_error("write", temporary, written.error()));
    if (auto flushed = flush_to_stable_storage(fd.get()); !flushed)
        return failed(file_error("write", temporary, flushed.error()));
    if (fd.close() != 0) return failed(file_error("write", temporary, os_error_text(errno)));
    // Between the check and here the place may have become a folder; the
    // rename then fails and the temporary goes.
    if (::rename(temporary.c_str(), target->c_str()) != 0)
        return failed(rename_error(temporary, *target, os_error_text(errno)));
    sync_directory(target->parent_path());
    return {};
}

}  // namespace quillon::storage
