/*
 * Finds an interface file by exact path with a binary search, and unpacks its Brotli stream into a
 * string sized beforehand.
 */
#include "window/embedded_assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace quillon::window {

const EmbeddedFile* EmbeddedAssets::find(std::string_view path) const {
    auto it = std::lower_bound(m_files.begin(), m_files.end(), path,
                               [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
    if (it == m_files.end() || it->path != path) return nullptr;
    return &*it;
}

Result<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.raw_size, '\0');
    // Holds the buffer's capacity going in and the bytes written coming out, so a stream that ends
    // short is caught below.
    std::size_t decoded = out.size();
    auto rc = BrotliDecoderDecompress(file.size, file.data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.raw_size)
        return make_error("embedded file " + std::string(file.path) + " is damaged");
    return out;
}

}  // namespace quillon::window
