#pragma once

// Reading a person's file into the text of its pages: a PDF's text layer
// (poppler), its pages without one and images of pages by OCR (Tesseract,
// leptonica), DOCX and ODT (libzip and libxml2), plain text in UTF-8 or
// Windows-1251 (ICU). What the file is comes from its bytes, not its name.
// Every refusal is one Russian sentence that names the file, with what the
// library said, when anything, after a line feed and «Подробности: ».

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "rag/document_passages.h"

namespace quillon::attachments {

enum class DocumentFormat { pdf, docx, odt, text, image };

struct ReadDocument {
    DocumentFormat format = DocumentFormat::text;
    std::vector<rag::PageText> pages;
    std::uintmax_t size = 0;  // bytes of the file
    std::string sha256;       // of the file's bytes, 64 lowercase hex digits
};

struct ReadControl {
    // Checked before each page; a set flag ends the reading with kReadingStopped.
    const std::atomic<bool>* stop = nullptr;
    // After each page: pages done, pages in all.
    std::function<void(std::size_t done, std::size_t total)> progress;
};

// The error of a reading that was stopped.
inline constexpr std::string_view kReadingStopped = "Чтение документа остановлено.";

// «NAME» as messages quote a file's name.
std::string quoted_name(std::string_view name);

// Reads the file at path; name is what the person sees it called.
Result<ReadDocument> read_document(const std::filesystem::path& path, std::string_view name,
                                   const ReadControl& control);

// The same over bytes already in memory (the fuzz targets and the tests).
Result<ReadDocument> read_document_bytes(std::string_view bytes, std::string_view name, const ReadControl& control);

}  // namespace quillon::attachments
