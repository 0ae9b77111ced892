#pragma once

// A text of more than 2 GiB for tests of lengths that do not fit in 32 bits,
// without holding that much memory: anonymous pages that are never written
// read as zero bytes and take no memory, so only the bytes a test sets cost
// anything.

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <sys/mman.h>

namespace quillon::testing {

// 2^31 + 16 bytes: past the largest 32-bit signed length by a little.
inline constexpr std::size_t kHugeTextBytes = (std::size_t{1} << 31) + 16;

class HugeText {
public:
    explicit HugeText(std::size_t size = kHugeTextBytes) : m_size(size) {
        void* pages = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pages == MAP_FAILED) throw std::runtime_error("mmap of a huge text failed");
        m_bytes = static_cast<char*>(pages);
    }
    ~HugeText() { ::munmap(m_bytes, m_size); }
    HugeText(const HugeText&) = delete;
    HugeText& operator=(const HugeText&) = delete;

    // Sets the bytes at offset (from the end when negative).
    void put(std::ptrdiff_t offset, std::string_view bytes) {
        const auto at = offset < 0 ? m_size - static_cast<std::size_t>(-offset) : static_cast<std::size_t>(offset);
        std::memcpy(m_bytes + at, bytes.data(), bytes.size());
    }
    // Sets every byte of the range.
    void fill(std::size_t offset, std::size_t count, char byte) { std::memset(m_bytes + offset, byte, count); }

    std::string_view view() const { return {m_bytes, m_size}; }
    std::size_t size() const { return m_size; }

private:
    std::size_t m_size;
    char* m_bytes = nullptr;
};

}  // namespace quillon::testing
