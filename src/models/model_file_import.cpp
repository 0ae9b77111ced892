#include "models/model_file_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "models/hashed_file_writer.h"
#include "models/local_model.h"
#include "models/model_file_check.h"
#include "models/model_files.h"
#include "models/sha256.h"
#include "storage/file_ops.h"

namespace quillon::models {

namespace {

// Tells the sink at most once per step, and always once the total is reached.
class ProgressSteps {
public:
    ProgressSteps(const ModelFileImport& request) : m_request(request) {}
    void after(std::uint64_t done) {
        if (!m_request.progress) return;
        const bool finished = done >= m_request.expected_size;
        if (!finished && done - m_last < m_request.progress_step_bytes) return;
        if (finished && m_told_end) return;
        m_last = done;
        m_told_end = finished;
        m_request.progress(done, m_request.expected_size);
    }

private:
    const ModelFileImport& m_request;
    std::uint64_t m_last = 0;
    bool m_told_end = false;
};

Error changed_while_read(const ModelFileImport& request, std::uint64_t read) {
    return make_error(quoted_file_name(request.chosen) + " изменился, пока его читали: прочитано " + std::to_string(read) +
                      " байт из " + std::to_string(request.expected_size) + ". Установленная модель осталась прежней.");
}

Error copy_write_error(const std::string& cause) { return make_error("Не удалось записать копию модели: " + cause); }

// Reads from in to its end and hands every block to consume; the byte count
// must come to the expected size.
template <class Consume>
Result<void> read_whole(const ModelFileImport& request, int in, Consume&& consume) {
    std::vector<char> block(kImportBlockBytes);
    ProgressSteps progress(request);
    std::uint64_t done = 0;
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return make_error("Не удалось прочитать " + quoted_file_name(request.chosen) + ": " + storage::os_error_text(errno) +
                              ". Установленная модель осталась прежней.");
        }
        if (got == 0) break;
        const std::span<const char> piece(block.data(), static_cast<std::size_t>(got));
        if (auto consumed = consume(piece); !consumed) return consumed;
        done += piece.size();
        if (done > request.expected_size) return changed_while_read(request, done);
        progress.after(done);
    }
    if (done != request.expected_size) return changed_while_read(request, done);
    return {};
}

// The largest step of an in-kernel copy (a smaller progress step makes it
// smaller): the progress moves at each one.
constexpr std::uint64_t kInKernelStepBytes = 8 * 1024 * 1024;

// Whether copy_file_range's failure on its first call means only that the
// kernel cannot copy between these two files (another file system, an old
// kernel, a file system without it), which a copy through this process can.
bool kernel_cannot_copy(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

// The copy made inside the kernel (copy_file_range), as cp makes it: the
// bytes never pass through this process, which on some disks is several
// times faster than writing them from here. Each step is read back from the
// partial file and hashed, so the hash is of the bytes installed. None when
// the kernel cannot copy between these files: the caller copies through this
// process then. The byte count must come to the expected size.
std::optional<Result<std::string>> copy_in_kernel(const ModelFileImport& request, int in, int out,
                                                  const std::filesystem::path& partial) {
    UniqueFd readback(::open(partial.c_str(), O_RDONLY | O_CLOEXEC));
    if (!readback) return std::nullopt;
    Sha256 hash;
    std::vector<char> block(kImportBlockBytes);
    ProgressSteps progress(request);
    std::uint64_t done = 0;
    while (done < request.expected_size) {
        const std::uint64_t step =
            std::min({kInKernelStepBytes, std::max<std::uint64_t>(request.progress_step_bytes, 1), request.expected_size - done});
        off64_t from = static_cast<off64_t>(done), to = static_cast<off64_t>(done);
        const ssize_t copied = ::copy_file_range(in, &from, out, &to, step, 0);
        if (copied < 0) {
            if (errno == EINTR) continue;
            if (done == 0 && kernel_cannot_copy(errno)) return std::nullopt;
            return Result<std::string>(copy_write_error(storage::file_error("write", partial, storage::os_error_text(errno)).message));
        }
        if (copied == 0) return Result<std::string>(changed_while_read(request, done));
        for (std::uint64_t hashed = 0; hashed < static_cast<std::uint64_t>(copied);) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), copied - hashed));
            const ssize_t got = ::pread(readback.get(), block.data(), want, static_cast<off_t>(done + hashed));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
                return Result<std::string>(copy_write_error(
                    storage::file_error("read", partial, got < 0 ? storage::os_error_text(errno) : "the copy is shorter").message));
            hash.update(std::span<const char>(block.data(), static_cast<std::size_t>(got)));
            hashed += static_cast<std::uint64_t>(got);
        }
        done += static_cast<std::uint64_t>(copied);
        progress.after(done);
    }
    // A file that grew meanwhile is not the one the checks saw.
    char beyond = 0;
    if (::pread(in, &beyond, 1, static_cast<off_t>(done)) > 0) return Result<std::string>(changed_while_read(request, done + 1));
    return Result<std::string>(hash.finish_hex());
}

// The partial file's name, removed on every way out: after a failure it
// takes the partial file along; after the rename the name is already gone.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path) : m_path(std::move(path)) {}
    ~PartialFile() {
        (void)std::remove(m_path.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace

Result<InstalledModelFile> install_model_file(const ModelFileImport& request) {
    const auto directory = request.destination.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return make_error("Не удалось создать папку моделей: " + storage::file_error("create_dir_all", directory, ec.message()).message);

    PartialFile partial(partial_path_for(request.destination));

    InstalledModelFile installed;
    UniqueFd in(::open(request.chosen.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return make_error("Не удалось открыть " + quoted_file_name(request.chosen) + ": " + storage::os_error_text(errno));
    HashedFileWriter out(partial.path());
    if (auto opened = out.open(); !opened) return copy_write_error(opened.error());
    if (::ioctl(out.fd(), FICLONE, in.get()) == 0) {
        // A clone: a file of its own that shares the blocks until either is
        // written, so the person's file may change afterwards and the
        // installed one stays. It is hashed by reading it, not the person's.
        installed.method = InstallMethod::Reflink;
        UniqueFd clone(::open(partial.path().c_str(), O_RDONLY | O_CLOEXEC));
        if (!clone) return copy_write_error(storage::file_error("read", partial.path(), storage::os_error_text(errno)).message);
        Sha256 hash;
        auto read = read_whole(request, clone.get(), [&](std::span<const char> piece) -> Result<void> {
            hash.update(piece);
            return {};
        });
        if (!read) return Error{read.error()};
        installed.hash = hash.finish_hex();
    } else if (auto copied = copy_in_kernel(request, in.get(), out.fd(), partial.path())) {
        // A file system without clones (ext4, tmpfs): a copy of its own, made
        // by the kernel. Never a hard link: the person's file written in
        // place would change the installed model with it.
        installed.method = InstallMethod::Copy;
        if (!*copied) return Error{copied->error()};
        installed.hash = std::move(**copied);
    } else {
        // Another file system (EXDEV) or a kernel without the copy: through
        // this process, which works everywhere.
        installed.method = InstallMethod::Copy;
        auto read = read_whole(request, in.get(), [&](std::span<const char> piece) -> Result<void> {
            if (auto appended = out.append(piece); !appended) return copy_write_error(appended.error());
            return {};
        });
        if (!read) return Error{read.error()};
        installed.hash = out.finish_hash();
    }
    if (auto flushed = out.flush_and_close(); !flushed) return copy_write_error(flushed.error());

    if (std::rename(partial.path().c_str(), request.destination.c_str()) != 0)
        return make_error("Не удалось установить модель: " +
                          storage::rename_error(partial.path(), request.destination, storage::os_error_text(errno)).message);
    storage::sync_directory(directory);

    if (auto recorded = write_own_model_source(request.source_record, request.tier, request.chosen.filename().string(),
                                               installed.hash);
        !recorded)
        return make_error("Модель установлена, но запись о ней не сохранилась: " + recorded.error());
    return installed;
}

}  // namespace quillon::models
