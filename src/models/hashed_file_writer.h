#pragma once

// A model file written block by block while its SHA-256 is computed, as a
// download or an import fills its ".part" file: the write-back to disk is
// started every few MiB, so the flush before the rename does not wait for
// the whole file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"
#include "models/sha256.h"

namespace quillon::models {

class HashedFileWriter {
public:
    explicit HashedFileWriter(std::filesystem::path path) : m_path(std::move(path)) {}

    // Creates (or truncates) the file. Errors name the operation and path.
    Result<void> open();
    // Writes the block and adds it to the hash.
    Result<void> append(std::span<const char> block);
    std::uint64_t written() const { return m_written; }
    // The hash of everything appended; call once.
    std::string finish_hash() { return m_hash.finish_hex(); }
    // Flushes the file to stable storage and closes it.
    Result<void> flush_and_close();

    const std::filesystem::path& path() const { return m_path; }
    // The open file, for a clone into it; -1 before open.
    int fd() const { return m_fd.get(); }

private:
    std::filesystem::path m_path;
    UniqueFd m_fd;
    Sha256 m_hash;
    std::uint64_t m_written = 0;
    std::uint64_t m_written_back = 0;  // bytes whose write-back has been started
};

}  // namespace quillon::models
