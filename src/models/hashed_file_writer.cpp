/*
 * Writes a file block by block while hashing the same bytes, with two running counts deciding when
 * write-back starts. The order is open, append for each block, then flush_and_close. Each failure
 * returns at once with an error naming the operation and the path.
 */
#include "models/hashed_file_writer.h"

#include <cerrno>

#include <fcntl.h>

#include "storage/file_ops.h"

namespace quillon::models {

namespace {

constexpr std::uint64_t kWritebackStepBytes = 8 * 1024 * 1024;

}  // namespace

Result<void> HashedFileWriter::open() {
    m_fd = UniqueFd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!m_fd) return storage::file_error("create", m_path, storage::os_error_text(errno));
    return {};
}

Result<void> HashedFileWriter::append(std::span<const char> block) {
    if (auto written = storage::write_all(m_fd.get(), {block.data(), block.size()}); !written)
        return storage::file_error("write", m_path, written.error());
    m_hash.update(block);
    m_written += block.size();
    // With 64 KiB blocks this holds at every 128th one; a remainder below 8 MiB is left to
    // flush_and_close.
    if (m_written - m_written_back >= kWritebackStepBytes) {
        storage::start_writeback(m_fd.get(), m_written_back, m_written - m_written_back);
        m_written_back = m_written;
    }
    return {};
}

Result<void> HashedFileWriter::flush_and_close() {
    if (auto flushed = storage::flush_to_stable_storage(m_fd.get()); !flushed)
        return storage::file_error("sync", m_path, flushed.error());
    if (m_fd.close() != 0) return storage::file_error("sync", m_path, storage::os_error_text(errno));
    return {};
}

}  // namespace quillon::models
