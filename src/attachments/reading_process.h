#pragma once

// Reading a person's file in a process of its own. poppler, Tesseract and
// leptonica parse whatever the person's file holds; a fault in one of them on
// a broken or hostile file would otherwise end the whole program, with the
// conversation being written. The program starts the reader executable
// (quillon-document-reader) for each file: the file is open on its standard
// input (the reader is given no path), the name the person sees is its one
// argument, and it writes what it read to its standard output as lines of
// JSON:
//
//   {"progress":[DONE,TOTAL]}                    after each page
//   {"page":{"text","headings":[...],"recognized"}} each page, in order, at the end
//   {"document":{"format","size","sha256"}}      the last line of a reading
//   {"error":"..."}                              the last line of a refusal
//
// A reader that ends otherwise (a signal, an exit without its last line) is
// reported as a document that could not be read; the program goes on. A
// stop ends the reader at once (SIGKILL), in the middle of a page too, and
// the reader ends with the program that started it.

#include <filesystem>
#include <string_view>

#include "attachments/read_document.h"
#include "common/result.h"

namespace quillon::attachments {

// The reader executable's file name, beside the program's own.
inline constexpr std::string_view kReaderExecutableName = "quillon-document-reader";

// Reads the file at path with the reader executable at reader; the result and
// its errors are read_document's, plus the one of a reader that failed.
Result<ReadDocument> read_document_apart(const std::filesystem::path& reader, const std::filesystem::path& path,
                                         std::string_view name, const ReadControl& control);

// The reader's side: reads the file open on standard input, writes the lines
// above to standard output; the process's exit status.
int serve_document_reading(std::string_view name);

}  // namespace quillon::attachments
