#pragma once

// SHA-256 over data that arrives in pieces (OpenSSL), and over a whole file.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quillon::models {

class Sha256 {
public:
    Sha256();
    void update(std::span<const char> bytes);
    // The digest as 64 lowercase hexadecimal digits. Call once.
    std::string finish_hex();

private:
    struct ContextDeleter {
        void operator()(void* context) const;
    };
    std::unique_ptr<void, ContextDeleter> m_context;
};

// The file's digest, read in pieces of buffer_bytes; the error is the
// system's description of a failed open or read.
Result<std::string> sha256_of_file(const std::filesystem::path& path, std::size_t buffer_bytes);

// True when two digests are equal with ASCII letters compared without regard
// to case (a manifest may write them in capitals).
bool same_digest(std::string_view a, std::string_view b);

}  // namespace quillon::models
