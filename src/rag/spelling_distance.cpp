/*
 * Decides whether two spellings are at most one edit apart without a distance table: both become
 * character sequences, their common start is skipped, and the rest must match after one insertion,
 * replacement or swap.
 */
#include "rag/spelling_distance.h"

#include <cstdint>
#include <vector>

namespace quillon::rag {

namespace {

// The characters of text as numbers: a lead byte and its continuation
// bytes make one, a stray continuation byte one of its own.
std::vector<std::uint32_t> characters_of(std::string_view text) {
    std::vector<std::uint32_t> characters;
    characters.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Bytes are packed, not decoded: «д» becomes 0xD0B4, enough for comparing, and a changed
        // Cyrillic letter counts once, not per byte.
        std::uint32_t character = static_cast<unsigned char>(text[at++]);
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            character = (character << 8) | static_cast<unsigned char>(text[at++]);
        characters.push_back(character);
    }
    return characters;
}

}  // namespace

bool within_one_edit(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const std::vector<std::uint32_t> x = characters_of(a), y = characters_of(b);
    const std::vector<std::uint32_t>& shorter = x.size() <= y.size() ? x : y;
    const std::vector<std::uint32_t>& longer = x.size() <= y.size() ? y : x;
    if (longer.size() - shorter.size() > 1) return false;
    std::size_t first = 0;  // the first place they differ
    while (first < shorter.size() && shorter[first] == longer[first]) ++first;
    const auto same_from = [](const std::vector<std::uint32_t>& p, std::size_t i, const std::vector<std::uint32_t>& q,
                              std::size_t j) {
        while (i < p.size() && j < q.size() && p[i] == q[j]) ++i, ++j;
        return i == p.size() && j == q.size();
    };
    // The longer one's extra character is skipped: «лечние» and «лечение» part at index 3, and
    // «ние» matches from index 4.
    if (shorter.size() != longer.size()) return same_from(shorter, first, longer, first + 1);
    if (same_from(shorter, first + 1, longer, first + 1)) return true;  // one replaced
    // The bound is tested first because a difference at the last character has no neighbour to
    // read.
    return first + 1 < shorter.size() && shorter[first] == longer[first + 1] && shorter[first + 1] == longer[first] &&
           same_from(shorter, first + 2, longer, first + 2);
}

}  // namespace quillon::rag
