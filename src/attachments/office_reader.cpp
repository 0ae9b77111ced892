#include "attachments/office_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include "attachments/document_limits.h"
#include "attachments/read_document.h"

namespace quillon::attachments {

namespace {

constexpr const char* kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kOdfTextNamespace = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kOdtMimeType = "application/vnd.oasis.opendocument.text";

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// The archive over bytes, read-only; the bytes must outlive it.
ZipPtr open_archive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);  // the archive owns it only once opened
        return nullptr;
    }
    return ZipPtr(archive);
}

enum class Unpacked { ok, missing, too_large, damaged };

// The entry's bytes, counted as they unpack: the size the archive claims is
// not trusted.
Unpacked unpack(zip_t* archive, const char* entry, std::string& out) {
    const zip_int64_t index = zip_name_locate(archive, entry, 0);
    if (index < 0) return Unpacked::missing;
    ZipFilePtr file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) return Unpacked::damaged;
    out.clear();
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) return Unpacked::damaged;
        if (got == 0) return Unpacked::ok;
        if (out.size() + static_cast<std::size_t>(got) > kMaxUnpackedBytes) return Unpacked::too_large;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

bool is_element(const xmlNode* node, const char* ns, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string attribute(const xmlNode* node, const char* ns, const char* name) {
    xmlChar* value = xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns));
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Pages as they are written: paragraphs one per line, a blank line between.
class PageBuilder {
public:
    void paragraph(std::string text, bool heading) {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
        if (text.empty()) return;
        rag::PageText& page = m_pages.back();
        if (!page.text.empty()) page.text += "\n\n";
        if (heading) page.heading_offsets.push_back(page.text.size());
        page.text += text;
    }
    void page_break() {
        if (!m_pages.back().text.empty()) m_pages.emplace_back();
    }
    std::vector<rag::PageText> finish() {
        if (m_pages.size() > 1 && m_pages.back().text.empty()) m_pages.pop_back();
        return std::move(m_pages);
    }

private:
    std::vector<rag::PageText> m_pages = std::vector<rag::PageText>(1);
};

// --- DOCX ---

bool docx_heading(const xmlNode* paragraph) {
    for (const xmlNode* child = paragraph->children; child; child = child->next) {
        if (!is_element(child, kWordNamespace, "pPr")) continue;
        for (const xmlNode* property = child->children; property; property = property->next) {
            if (is_element(property, kWordNamespace, "outlineLvl")) return true;
            if (!is_element(property, kWordNamespace, "pStyle")) continue;
            const std::string style = attribute(property, kWordNamespace, "val");
            if (style.starts_with("Heading") || style.starts_with("heading") || style.starts_with("Title") ||
                style.starts_with("Заголовок"))
                return true;
        }
    }
    return false;
}

// The text of a paragraph's runs; where a page break stands in it (the
// first one) goes to broke_at.
void docx_runs(const xmlNode* node, std::string& text, std::optional<std::size_t>& broke_at) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (is_element(child, kWordNamespace, "t")) {
            xmlChar* content = xmlNodeGetContent(child);
            if (content) {
                text += reinterpret_cast<const char*>(content);
                xmlFree(content);
            }
        } else if (is_element(child, kWordNamespace, "tab")) {
            text += '\t';
        } else if (is_element(child, kWordNamespace, "br") || is_element(child, kWordNamespace, "cr")) {
            if (attribute(child, kWordNamespace, "type") == "page") {
                if (!broke_at) broke_at = text.size();
            } else {
                text += '\n';
            }
        } else if (is_element(child, kWordNamespace, "lastRenderedPageBreak")) {
            if (!broke_at) broke_at = text.size();
        } else if (!is_element(child, kWordNamespace, "pPr") && !is_element(child, kWordNamespace, "rPr") &&
                   !is_element(child, kWordNamespace, "instrText") && !is_element(child, kWordNamespace, "delText")) {
            docx_runs(child, text, broke_at);
        }
    }
}

void docx_walk(const xmlNode* node, PageBuilder& pages) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (is_element(child, kWordNamespace, "p")) {
            std::string text;
            std::optional<std::size_t> broke_at;
            docx_runs(child, text, broke_at);
            const bool heading = docx_heading(child);
            if (broke_at) {
                // The text before the break ends the page it began on.
                pages.paragraph(text.substr(0, *broke_at), heading);
                pages.page_break();
                text.erase(0, *broke_at);
            }
            pages.paragraph(std::move(text), heading);
        } else {
            docx_walk(child, pages);
        }
    }
}

// --- ODT ---

void odt_text(const xmlNode* node, std::string& text, PageBuilder& pages) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
            if (child->content) text += reinterpret_cast<const char*>(child->content);
        } else if (is_element(child, kOdfTextNamespace, "s")) {
            const std::string count = attribute(child, kOdfTextNamespace, "c");
            long spaces = count.empty() ? 1 : std::strtol(count.c_str(), nullptr, 10);
            text.append(static_cast<std::size_t>(std::clamp(spaces, 1L, 64L)), ' ');
        } else if (is_element(child, kOdfTextNamespace, "tab")) {
            text += '\t';
        } else if (is_element(child, kOdfTextNamespace, "line-break")) {
            text += '\n';
        } else if (is_element(child, kOdfTextNamespace, "soft-page-break")) {
            pages.paragraph(std::move(text), false);
            text.clear();
            pages.page_break();
        } else if (is_element(child, kOdfTextNamespace, "note")) {
            // Footnotes' bodies are paragraphs of their own; their marks say nothing.
            continue;
        } else if (child->type == XML_ELEMENT_NODE) {
            odt_text(child, text, pages);
        }
    }
}

void odt_walk(const xmlNode* node, PageBuilder& pages) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const bool heading = is_element(child, kOdfTextNamespace, "h");
        if (heading || is_element(child, kOdfTextNamespace, "p")) {
            std::string text;
            odt_text(child, text, pages);
            pages.paragraph(std::move(text), heading);
        } else if (is_element(child, kOdfTextNamespace, "soft-page-break")) {
            pages.page_break();
        } else {
            odt_walk(child, pages);
        }
    }
}

std::string damaged(std::string_view name) {
    return "Документ " + quoted_name(name) + " повреждён или не является документом DOCX или ODT.";
}

}  // namespace

OfficeFormat office_format(std::string_view bytes) {
    ZipPtr archive = open_archive(bytes);
    if (!archive) return OfficeFormat::none;
    if (zip_name_locate(archive.get(), "word/document.xml", 0) >= 0) return OfficeFormat::docx;
    std::string mime;
    if (unpack(archive.get(), "mimetype", mime) == Unpacked::ok && mime.starts_with(kOdtMimeType) &&
        mime.size() <= kOdtMimeType.size() + 2)
        return OfficeFormat::odt;
    return OfficeFormat::none;
}

Result<std::vector<rag::PageText>> read_office_document(std::string_view bytes, OfficeFormat format,
                                                        std::string_view name) {
    ZipPtr archive = open_archive(bytes);
    if (!archive || format == OfficeFormat::none) return make_error(damaged(name));
    std::string xml;
    switch (unpack(archive.get(), format == OfficeFormat::docx ? "word/document.xml" : "content.xml", xml)) {
    case Unpacked::ok: break;
    case Unpacked::too_large:
        return make_error("Документ " + quoted_name(name) +
                          " распаковывается в слишком большой объём (больше 64 МБ текста) и не будет прочитан.");
    case Unpacked::missing:
    case Unpacked::damaged: return make_error(damaged(name));
    }
    if (xml.size() > static_cast<std::size_t>(INT32_MAX)) return make_error(damaged(name));
    // No network, no entity substitution (libxml2's own limits on entity
    // expansion stay in force without XML_PARSE_HUGE), no messages on stderr.
    XmlDocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) return make_error(damaged(name));
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return make_error(damaged(name));
    PageBuilder pages;
    if (format == OfficeFormat::docx) {
        docx_walk(root, pages);
    } else {
        odt_walk(root, pages);
    }
    return pages.finish();
}

}  // namespace quillon::attachments
