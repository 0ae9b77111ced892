#include "rag/spelling_distance.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quillon::rag {

namespace {

// Words are short: their characters are read into a buffer on the stack,
// and only a longer text into one on the heap.
constexpr std::size_t kOnStack = 64;

// The characters of text as numbers: a lead byte and its continuation
// bytes make one, a stray continuation byte one of its own.
class Characters {
public:
    explicit Characters(std::string_view text) {
        if (text.size() > kOnStack) heap_.reserve(text.size());
        for (std::size_t at = 0; at < text.size();) {
            std::uint32_t character = static_cast<unsigned char>(text[at++]);
            while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                character = (character << 8) | static_cast<unsigned char>(text[at++]);
            if (text.size() > kOnStack) heap_.push_back(character);
            else stack_[size_++] = character;
        }
    }
    std::span<const std::uint32_t> all() const {
        return heap_.empty() ? std::span<const std::uint32_t>(stack_.data(), size_) : std::span(heap_);
    }

private:
    std::array<std::uint32_t, kOnStack> stack_{};
    std::size_t size_ = 0;
    std::vector<std::uint32_t> heap_;
};

// Whether p from i and q from j are the same to their ends.
bool same_from(std::span<const std::uint32_t> p, std::size_t i, std::span<const std::uint32_t> q, std::size_t j) {
    while (i < p.size() && j < q.size() && p[i] == q[j]) ++i, ++j;
    return i == p.size() && j == q.size();
}

}  // namespace

bool within_one_edit(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // A character is one to four bytes.
    if (a.size() > b.size() + 4 || b.size() > a.size() + 4) return false;
    const Characters x(a), y(b);
    std::span<const std::uint32_t> shorter = x.all(), longer = y.all();
    if (shorter.size() > longer.size()) std::swap(shorter, longer);
    if (longer.size() - shorter.size() > 1) return false;
    std::size_t first = 0;  // the first place they differ
    while (first < shorter.size() && shorter[first] == longer[first]) ++first;
    if (shorter.size() != longer.size()) return same_from(shorter, first, longer, first + 1);
    if (same_from(shorter, first + 1, longer, first + 1)) return true;  // one replaced
    return first + 1 < shorter.size() && shorter[first] == longer[first + 1] && shorter[first + 1] == longer[first] &&
           same_from(shorter, first + 2, longer, first + 2);
}

}  // namespace quillon::rag
