#pragma once

// Documents the tests make themselves: a PDF with a text layer drawn by
// cairo in DejaVu Sans, DOCX and ODT archives written with libzip, text in
// Windows-1251 converted by ICU.

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::testing {

// One A4 page per entry, its lines drawn top to bottom ("\n" between lines).
std::string make_pdf(const std::vector<std::string>& pages);

struct OfficeParagraph {
    std::string text;
    bool heading = false;
    bool page_break_before = false;
};

std::string make_docx(const std::vector<OfficeParagraph>& paragraphs);
std::string make_odt(const std::vector<OfficeParagraph>& paragraphs);
// A ZIP archive of the given entries, deflated (the mimetype of an ODT first, stored).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

std::string to_windows_1251(const std::string& utf8);

}  // namespace quillon::testing
