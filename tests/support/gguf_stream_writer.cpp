/*
 * Writes a GGUF file with positioned writes, so no step depends on a current file position.
 * write_gguf_streamed calls write_file and cleans up after it; write_file sends both metadata and
 * tensor blocks through pwrite_all. The first failed call ends the work, and its error text is
 * passed up unchanged.
 */
#include "support/gguf_stream_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "ggml.h"

namespace quillon::testing {
namespace {

std::string errno_text(const char* call, const std::filesystem::path& path, int error) {
    return std::string(call) + "(" + path.string() + "): " + std::generic_category().message(error);
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes at offset 100 are taken, the next call writes 6 at 104.
Result<void> pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t offset,
                        const std::filesystem::path& path) {
    const auto* bytes = static_cast<const std::byte*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text("write", path, errno));
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

Result<void> write_file(const std::filesystem::path& path, gguf_context* gguf, const TensorFill& fill) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return make_error(errno_text("open", path, errno));

    std::vector<std::byte> meta(gguf_get_meta_size(gguf));
    gguf_get_meta_data(gguf, meta.data());
    if (auto written = pwrite_all(fd.get(), meta.data(), meta.size(), 0, path); !written) return written;

    const std::int64_t n_tensors = gguf_get_n_tensors(gguf);
    std::size_t largest = 0;
    for (std::int64_t id = 0; id < n_tensors; ++id) largest = std::max(largest, gguf_get_tensor_size(gguf, id));
    // One buffer serves every tensor: as large as the largest one, but at most 4 MiB.
    const std::size_t block_bytes = std::min(largest, std::size_t{4} << 20);
    std::vector<std::byte> block(block_bytes);
    // For F32 tensors a block holds at most block_bytes / 4 elements, which is the length of these
    // two vectors, so they cover any count used below.
    const std::vector<float> ones(block_bytes / sizeof(float), 1.0f);
    const std::vector<float> zeros(block_bytes / sizeof(float), 0.0f);
    std::uint64_t end = meta.size();

    for (std::int64_t id = 0; id < n_tensors; ++id) {
        const ggml_type type = gguf_get_tensor_type(gguf, id);
        const std::size_t element_bytes = ggml_type_size(type);
        const std::size_t n_elements = gguf_get_tensor_size(gguf, id) / element_bytes;
        const std::string_view name = gguf_get_tensor_name(gguf, id);
        const bool is_norm = name.ends_with("_norm.weight");
        const bool is_bias = name.ends_with(".bias");
        // gguf counts tensor offsets from the start of the data section, which follows the
        // metadata.
        std::uint64_t offset = meta.size() + gguf_get_tensor_offset(gguf, id);

        for (std::size_t done = 0; done < n_elements;) {
            // With a 4 MiB block, a 6 MiB F16 tensor goes out as 2097152 elements and then
            // 1048576.
            const std::size_t count = std::min(n_elements - done, block_bytes / element_bytes);
            const void* data = is_norm ? ones.data() : zeros.data();
            if (!is_norm && !is_bias) {
                fill(name, done, block.data(), count);
                data = block.data();
            }
            auto written = pwrite_all(fd.get(), data, count * element_bytes, offset, path);
            if (!written) return written;
            offset += count * element_bytes;
            done += count;
        }
        // gguf pads after every tensor, the last one included.
        const std::size_t padded = GGML_PAD(gguf_get_tensor_size(gguf, id), gguf_get_alignment(gguf));
        // With an alignment of 32, a tensor of 100 bytes takes up 128.
        end = meta.size() + gguf_get_tensor_offset(gguf, id) + padded;
    }
    // The padding after the last tensor is never written, so the file is extended to its full
    // length here; the added bytes read as zero.
    if (::ftruncate(fd.get(), static_cast<off_t>(end)) != 0) return make_error(errno_text("ftruncate", path, errno));
    // Some file systems report a failed write only at close, so its result counts too.
    if (fd.close() != 0) return make_error(errno_text("close", path, errno));
    return {};
}

}  // namespace

Result<void> write_gguf_streamed(const std::filesystem::path& path, gguf_context* gguf, const TensorFill& fill) {
    auto written = write_file(path, gguf, fill);
    // A half-written model must not be mistaken for one later; anything but a
    // regular file (a device, say) is not ours to remove.
    std::error_code ignored;
    // The error_code overloads keep a failed clean-up from throwing, so the caller still gets the
    // first error.
    if (!written && std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
    return written;
}

}  // namespace quillon::testing
