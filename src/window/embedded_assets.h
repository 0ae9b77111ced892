#pragma once

// The interface's files held inside the program image: each compressed with
// Brotli at build time, keyed by its absolute path ("/index.html").

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quillon::window {

struct EmbeddedFile {
    std::string_view path;
    const unsigned char* data;  // Brotli stream
    std::size_t size;
    std::size_t raw_size;       // size after decompression
};

// A read-only map from path to file over a table sorted by path.
class EmbeddedAssets {
public:
    constexpr EmbeddedAssets() = default;
    constexpr explicit EmbeddedAssets(std::span<const EmbeddedFile> sorted_by_path) : m_files(sorted_by_path) {}

    const EmbeddedFile* find(std::string_view path) const;
    std::span<const EmbeddedFile> files() const { return m_files; }

private:
    std::span<const EmbeddedFile> m_files;
};

// The file's original bytes; fails when the stream is damaged or its size
// differs from the recorded one.
Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace quillon::window
