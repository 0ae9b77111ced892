/*
 * Fetches a model file over HTTP and gives it its final name only after the length and hash checks
 * that apply. download_request works out where the file goes and, for the main model, who hears of
 * progress; download_verified does the transfer. The body streams through PartialFile, which
 * writes, hashes and counts it on the way. Every failure is an early return, and the destructor of
 * PartialFile then does the cleaning up.
 */
#include "models/download.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

#include "models/download_progress.h"
#include "models/hashed_file_writer.h"
#include "models/local_model.h"
#include "models/model_files.h"
#include "models/model_manifest.h"
#include "models/status_report.h"
#include "storage/data_path.h"
#include "storage/file_ops.h"

namespace quillon::models {

namespace {

bool is_main(const DownloadKind& kind) { return kind.model == DownloadKind::Model::Main; }

std::string length_message(const DownloadKind& kind, std::uint64_t received, std::uint64_t total) {
    const auto got = std::to_string(received);
    const auto want = std::to_string(total);
    if (is_main(kind)) return "загрузка оборвалась: получено " + got + " из " + want + " байт (VPN/прокси?)";
    return "загрузка embed-модели оборвалась: " + got + " из " + want + " байт";
}

std::string hash_message(const DownloadKind& kind, const std::string& expected, const std::string& actual) {
    if (is_main(kind))
        return "контрольная сумма не сошлась (ожидался " + expected + ", получен " + actual + ") — файл повреждён";
    return "контрольная сумма embed-модели не сошлась (ожидался " + expected + ", получен " + actual + ")";
}

// The partial file as the body streams into it, with the download's progress.
// A download that fails takes its partial file along: every attempt fetches
// from byte 0, so the bytes could serve nothing, and on a nearly full disk
// they would hold the space every later save needs.
class PartialFile {
public:
    // Keeps a reference to the request, which must outlive this object.
    PartialFile(const DownloadRequest& request, std::filesystem::path path) : m_request(request), m_file(std::move(path)) {}
    ~PartialFile() {
        // An early return can leave the file open at this point; POSIX allows unlinking an open
        // file.
        if (m_created && !m_installed) (void)::unlink(m_file.path().c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    Result<void> open(std::optional<std::uint64_t> declared_length) {
        // An undeclared length becomes 0, which download_verified takes as unknown. Progress is
        // created here, so append may run only after open.
        m_total = declared_length.value_or(0);
        m_progress.emplace(m_total);
        auto opened = m_file.open();
        // Only a file this download made is ours to remove: a directory in
        // its way, say, stays.
        if (opened) m_created = true;
        return opened;
    }

    Result<void> append(std::span<const char> block) {
        if (auto appended = m_file.append(block); !appended) return appended;
        if (is_main(m_request.kind) && m_request.progress) {
            // Counts bytes already written, and reports only when after_block yields a status.
            if (auto status = m_progress->after_block(m_file.written())) m_request.progress(*status);
        }
        return {};
    }

    std::uint64_t received() const { return m_file.written(); }
    std::uint64_t total() const { return m_total; }
    std::string finish_hash() { return m_file.finish_hash(); }
    Result<void> flush_and_close() { return m_file.flush_and_close(); }
    // The partial name was renamed to the final one.
    void installed() { m_installed = true; }

private:
    const DownloadRequest& m_request;
    HashedFileWriter m_file;
    std::uint64_t m_total = 0;
    std::optional<DownloadProgress> m_progress;
    bool m_created = false;
    bool m_installed = false;
};

}  // namespace

Result<DownloadRequest> download_request(const ModelServices& services, const DownloadKind& kind) {
    const bool main = is_main(kind);
    auto destination = storage::resolve_data_path(services.places.data_dir,
                                                  main ? model_file_name(kind.tier) : kEmbedModelFile);
    if (!destination) return Error{destination.error()};
    // Source record and progress start empty and stay so for the embed model; download_verified
    // tests for both.
    DownloadRequest request{kind, std::move(*destination), {}, services.server_address, {}};
    if (main) {
        request.source_record = *services.places.data_dir / model_source_name(kind.tier);
        // Captures services by copy, so the callback does not refer to this function's parameter
        // after it returns.
        request.progress = [services](const app_state::ModelStatus& status) { set_model_status(services, status); };
    }
    return request;
}

Result<std::filesystem::path> download_verified(const DownloadRequest& request, const HttpTimeouts& timeouts) {
    const DownloadKind& kind = request.kind;
    const std::filesystem::path& final_path = request.destination;
    const auto directory = final_path.parent_path();
    std::error_code ec;
    // A directory that already exists is no error here.
    std::filesystem::create_directories(directory, ec);
    if (ec) return storage::file_error("create_dir_all", directory, ec.message());

    const auto partial_path = partial_path_for(final_path);
    // Shows the download as started before the manifest is fetched, which may itself take a while.
    if (is_main(kind) && request.progress) request.progress(app_state::ModelStatus::downloading(0, 0, 0));

    // Name and expected hash come from the same manifest, so they describe the same file.
    const auto manifest = fetch_model_manifest(request.server_address);
    const std::string remote_name = is_main(kind) ? remote_name_for(manifest, kind.tier) : embed_remote_name(manifest);
    const auto expected_hash = is_main(kind) ? expected_hash_for(manifest, kind.tier) : embed_expected_hash(manifest);
    const std::string address = request.server_address + remote_name;

    // Declared before the receiver, whose callbacks refer to it. It covers every return below:
    // until installed is called, leaving this function removes the file it created.
    PartialFile partial(request, partial_path);
    BodyReceiver receiver{
        [&](std::optional<std::uint64_t> declared) { return partial.open(declared); },
        [&](std::span<const char> block) { return partial.append(block); },
    };
    if (auto fetched = http_get_streamed(address, timeouts, receiver); !fetched) return Error{fetched.error()};

    // With 1000 bytes declared and 900 received the download fails here; with no declared length
    // the check is skipped.
    if (partial.total() != 0 && partial.received() != partial.total())
        return make_error(length_message(kind, partial.received(), partial.total()));

    // Computed even when the manifest gives no hash, since the source record stores it too.
    const std::string actual = partial.finish_hash();
    if (expected_hash && !same_digest(*expected_hash, actual))
        return make_error(hash_message(kind, *expected_hash, actual));

    // Must succeed before the rename: a late write error, such as a full disk, would otherwise
    // leave an incomplete file under the final name.
    if (auto closed = partial.flush_and_close(); !closed) return Error{closed.error()};
    // Replaces an older file of that name in one step, so a reader finds either the old model or
    // the new one.
    if (std::rename(partial_path.c_str(), final_path.c_str()) != 0)
        return storage::rename_error(partial_path, final_path, storage::os_error_text(errno));
    // From here the destructor must not unlink: the partial name is gone, and a file found there
    // later would not be this one.
    partial.installed();
    // Syncing the directory makes the rename itself last through a power loss.
    storage::sync_directory(directory);

    // Written after the rename, so a failed download leaves the earlier record as it was.
    if (is_main(kind) && !request.source_record.empty())
        write_model_source(request.source_record, kind.tier, remote_name, actual);
    return final_path;
}

}  // namespace quillon::models
