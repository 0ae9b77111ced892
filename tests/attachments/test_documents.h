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

// The same PDF opened only with a password: an update appended to it that
// gives the standard security handler's dictionary (RC4, 40 bits) for a
// password the test never learns, as a reader without it meets such a file.
std::string make_password_pdf(const std::vector<std::string>& pages);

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

// A page of A4 at 300 dpi with the lines drawn in 12-point DejaVu Sans,
// turned by degrees and with noise (that share of pixels flipped to black or
// white, from a fixed seed), as PNG bytes.
std::string make_page_png(const std::vector<std::string>& lines, double degrees = 0.0, double noise = 0.0);
// A PDF of pages that are that image and have no text layer: a scan.
std::string make_scanned_pdf(const std::vector<std::string>& lines, int pages = 1);

// Character accuracy of recognized against expected: 1 - (Levenshtein
// distance over characters) / (expected's characters), both with white
// space collapsed.
double character_accuracy(const std::string& expected, const std::string& recognized);

}  // namespace quillon::testing
