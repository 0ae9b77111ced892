#include "models/model_file_import.h"

#include <cerrno>
#include <cstdio>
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
    } else {
        // A file system without clones (ext4, tmpfs), another file system
        // (EXDEV): a copy works everywhere. Never a hard link: the person's
        // file written in place would change the installed model with it.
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
