#pragma once

// Small file-system operations shared by the record files, the model files
// and the caches, with errors in the file family: "{operation}({path}): {err}".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quillon::storage {

// The operating system's description of an errno value.
std::string os_error_text(int code);

// "{operation}({path}): {cause}", the path shown as text.
Error file_error(std::string_view operation, const std::filesystem::path& path, std::string_view cause);

// "rename({from} -> {to}): {cause}".
Error rename_error(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view cause);

// Writes every byte, retrying short writes; the error is the system's text.
Result<void> write_all(int fd, std::string_view bytes);

// Makes the file's data durable: on Linux fsync; on macOS the full flush that
// also makes the drive write out its own cache (plain fsync there only hands
// the data to the drive). The error is the system's text.
Result<void> flush_to_stable_storage(int fd);

// Asks the system to start writing a range of the file to disk without
// waiting for it, so that a large file written in one pass is mostly on disk
// when it is flushed at the end. Only a hint: nothing is reported.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// Flushes a directory's entries after a rename into it. Some file systems
// cannot sync a directory; the rename has then still happened, so nothing is
// reported.
void sync_directory(const std::filesystem::path& dir);

// True when the file's metadata can be read, links followed.
bool path_exists(const std::filesystem::path& path);

}  // namespace quillon::storage
