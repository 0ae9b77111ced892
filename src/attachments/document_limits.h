#pragma once

// What the program agrees to read of a person's file. Chosen so that a long
// contract with its annexes, a year's bank statement or a scanned book of
// rules fits, and so that reading one file holds a bounded amount of memory:
// the file is read whole into memory, its text and passages kept with the
// conversation.

#include <cstddef>
#include <cstdint>

namespace quillon::attachments {

// A larger file is refused before any of it is read.
inline constexpr std::uintmax_t kMaxDocumentBytes = 50u * 1024u * 1024u;
// A document of more pages is refused before its pages are read.
inline constexpr std::size_t kMaxDocumentPages = 300;
// DOCX and ODT are ZIP archives: the XML of the text may unpack to no more
// than this, counted as it unpacks (the archive's own sizes are not trusted),
// so that a small archive cannot fill the memory (a ZIP bomb).
inline constexpr std::size_t kMaxUnpackedBytes = 64u * 1024u * 1024u;

}  // namespace quillon::attachments
