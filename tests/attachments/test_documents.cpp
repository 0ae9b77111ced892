#include "attachments/test_documents.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <cairo-pdf.h>
#include <cairo.h>
#include <unicode/ucnv.h>
#include <zip.h>

namespace quillon::testing {

namespace {

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string escape_xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// Lines of at most 70 characters, cut at spaces, as a page of A4 holds them
// in 11-point type.
static std::vector<std::string> wrapped(const std::string& line) {
    std::vector<std::string> lines;
    std::string current;
    std::size_t characters = 0;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        const std::string word = line.substr(start, end - start);
        std::size_t word_characters = 0;
        for (unsigned char c : word) word_characters += (c & 0xC0) != 0x80;
        if (!current.empty() && characters + 1 + word_characters > 70) {
            lines.push_back(current);
            current.clear();
            characters = 0;
        }
        if (!current.empty()) {
            current += ' ';
            ++characters;
        }
        current += word;
        characters += word_characters;
        start = end + 1;
    }
    lines.push_back(current);
    return lines;
}

std::string make_pdf(const std::vector<std::string>& pages) {
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &bytes, 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    for (const std::string& page : pages) {
        double y = 60;
        std::size_t start = 0;
        while (start <= page.size()) {
            std::size_t end = page.find('\n', start);
            if (end == std::string::npos) end = page.size();
            for (const std::string& line : wrapped(page.substr(start, end - start))) {
                cairo_move_to(cr, 50, y);
                cairo_show_text(cr, line.c_str());
                y += 16;
            }
            start = end + 1;
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open_from_source");
    for (const auto& [name, data] : entries) {
        // libzip reads the data when the archive is closed: a copy lives with the source.
        auto* copy = static_cast<char*>(std::malloc(data.size() + 1));
        std::memcpy(copy, data.data(), data.size());
        zip_source_t* source = zip_source_buffer(archive, copy, data.size(), 1);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (name == "mimetype") zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    zip_stat_t stat;
    zip_source_stat(target, &stat);
    std::string bytes(stat.size, '\0');
    zip_source_open(target);
    zip_source_read(target, bytes.data(), stat.size);
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return bytes;
}

std::string make_docx(const std::vector<OfficeParagraph>& paragraphs) {
    std::string body;
    for (const OfficeParagraph& paragraph : paragraphs) {
        body += "<w:p>";
        if (paragraph.heading) body += R"(<w:pPr><w:pStyle w:val="Heading1"/></w:pPr>)";
        if (paragraph.page_break_before) body += R"(<w:r><w:br w:type="page"/></w:r>)";
        body += R"(<w:r><w:t xml:space="preserve">)" + escape_xml(paragraph.text) + "</w:t></w:r></w:p>";
    }
    const std::string document =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
        body + "</w:body></w:document>";
    return make_zip({{"[Content_Types].xml",
                      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
                     {"word/document.xml", document}});
}

std::string make_odt(const std::vector<OfficeParagraph>& paragraphs) {
    std::string body;
    for (const OfficeParagraph& paragraph : paragraphs) {
        if (paragraph.page_break_before) body += "<text:soft-page-break/>";
        const char* element = paragraph.heading ? "text:h" : "text:p";
        body += std::string("<") + element + ">" + escape_xml(paragraph.text) + "</" + element + ">";
    }
    const std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:text>)" +
        body + "</office:text></office:body></office:document-content>";
    return make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", content}});
}

namespace {

constexpr int kA4Width = 2480;   // pixels at 300 dpi
constexpr int kA4Height = 3508;

cairo_surface_t* draw_page(const std::vector<std::string>& lines, double degrees, double noise) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kA4Width, kA4Height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, kA4Width / 2.0, kA4Height / 2.0);
    cairo_rotate(cr, degrees * 3.14159265358979 / 180.0);
    cairo_translate(cr, -kA4Width / 2.0, -kA4Height / 2.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12.0 * 300.0 / 72.0);
    double y = 300;
    for (const std::string& line : lines) {
        cairo_move_to(cr, 250, y);
        cairo_show_text(cr, line.c_str());
        y += 12.0 * 300.0 / 72.0 * 1.5;
    }
    cairo_destroy(cr);
    if (noise > 0) {
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::uint32_t state = 12345;
        for (int row = 0; row < kA4Height; ++row) {
            auto* pixels = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
            for (int x = 0; x < kA4Width; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                if (static_cast<double>(state) / 4294967296.0 < noise) pixels[x] = (state & 1) ? 0x000000 : 0xFFFFFF;
            }
        }
        cairo_surface_mark_dirty(surface);
    }
    return surface;
}

}  // namespace

std::string make_page_png(const std::vector<std::string>& lines, double degrees, double noise) {
    cairo_surface_t* surface = draw_page(lines, degrees, noise);
    std::string bytes;
    cairo_surface_write_to_png_stream(surface, append_bytes, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

std::string make_password_pdf(const std::vector<std::string>& pages) {
    std::string bytes = make_pdf(pages);
    // An incremental update: one new object (the encryption dictionary), a
    // cross-reference section for it, and a trailer that points back to the
    // file's own and names the dictionary and the file's identifier.
    const std::size_t start_xref = bytes.rfind("startxref");
    const std::size_t root = bytes.rfind("/Root");
    const std::size_t size_key = bytes.rfind("/Size");
    if (start_xref == std::string::npos || root == std::string::npos || size_key == std::string::npos) return {};
    const long previous = std::stol(bytes.substr(start_xref + 9));
    const int object = std::stoi(bytes.substr(size_key + 5));
    const std::string root_reference = bytes.substr(root + 5, bytes.find('R', root + 5) - root - 4);
    const std::string random_hex =
        "7a1c3f09e4b2d8561f0a9c37be24d6810c5e7f9a3b1d2e4f6a8c0b9d7e5f3a1c";  // 32 bytes, no password's digest
    const std::size_t offset = bytes.size();
    bytes += std::to_string(object) + " 0 obj\n<< /Filter /Standard /V 1 /R 2 /Length 40 /P -44 /O <" + random_hex +
             "> /U <" + random_hex + "> >>\nendobj\n";
    const std::size_t xref = bytes.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    bytes += "xref\n" + std::to_string(object) + " 1\n" + entry;
    bytes += "trailer\n<< /Size " + std::to_string(object + 1) + " /Root" + root_reference +
             " /Prev " + std::to_string(previous) + " /Encrypt " + std::to_string(object) +
             " 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>] >>\n";
    bytes += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return bytes;
}

std::string make_scanned_pdf(const std::vector<std::string>& lines, int pages) {
    cairo_surface_t* image = draw_page(lines, 0, 0);
    std::string bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &bytes, 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 72.0 / 300.0, 72.0 / 300.0);
    for (int page = 0; page < pages; ++page) {
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    cairo_surface_destroy(image);
    return bytes;
}

double character_accuracy(const std::string& expected, const std::string& recognized) {
    const auto characters = [](const std::string& text) {
        std::u32string out;
        bool space = false;
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            char32_t value = length == 1 ? c : c & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
                value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += length;
            const bool is_space = value == ' ' || value == '\n' || value == '\t' || value == '\r' || value == '\f';
            if (is_space) {
                space = !out.empty();
                continue;
            }
            if (space) out += U' ';
            space = false;
            out += value;
        }
        return out;
    };
    const std::u32string a = characters(expected);
    const std::u32string b = characters(recognized);
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    if (a.empty()) return b.empty() ? 1.0 : 0.0;
    return 1.0 - static_cast<double>(previous[b.size()]) / static_cast<double>(a.size());
}

std::string to_windows_1251(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::string out(utf8.size() + 16, '\0');
    const int32_t length = ucnv_convert("windows-1251", "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                        static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ucnv_convert");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace quillon::testing
