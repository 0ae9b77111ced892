/*
 * Turns a file's bytes into the text of its pages together with a format, a size and a SHA-256, or
 * into a Russian refusal. Reading from a path only loads the bytes within the size limit and hands
 * them to the in-memory entry point, which hashes them, looks at their signature and picks one
 * reader. PDF pages and plain text are read here, while office archives and images go to readers
 * of their own. The readers share no state between calls: the stop flag and the progress callback
 * travel with the control argument, and a failure comes back as an error in the result.
 */
#include "attachments/read_document.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include "attachments/document_limits.h"
#include "attachments/ocr.h"
#include "attachments/office_reader.h"
#include "models/sha256.h"
#include "storage/utf8.h"

namespace quillon::attachments {

namespace {

// A string_view cannot be added to a std::string with +, so the messages wrap it in std::string
// first.
constexpr std::string_view kDetails = "\nПодробности: ";

// A null stop pointer means the reading cannot be stopped.
bool stopped(const ReadControl& control) { return control.stop && control.stop->load(); }

// The callback is optional, and calling an empty std::function would throw.
void report(const ReadControl& control, std::size_t done, std::size_t total) {
    if (control.progress) control.progress(done, total);
}

std::string not_a_document(std::string_view name) {
    return "Файл " + quoted_name(name) +
           " не похож на документ: прикрепите PDF, DOCX, ODT или текстовый файл в кодировке UTF-8 или Windows-1251.";
}

// The sentence gives the limit; the real page count goes into the details after it.
std::string too_many_pages(std::string_view name, std::size_t pages) {
    return "В документе " + quoted_name(name) + " больше " + std::to_string(kMaxDocumentPages) +
           " страниц, а столько не читается: разделите его на части." + std::string(kDetails) + "страниц: " +
           std::to_string(pages);
}

std::string no_text(std::string_view name) {
    return "В документе " + quoted_name(name) + " не удалось распознать текст.";
}

// A page without a text layer is drawn at this resolution for OCR: what
// Tesseract is trained on.
constexpr double kOcrDpi = 300.0;

// Empty text counts as blank. Only these five ASCII characters are skipped, so a no-break space
// already makes a page non-blank.
bool blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') return false;
    return true;
}

// One page with a visible character is enough, so blank pages among others do not get a document
// refused.
bool has_text(const std::vector<rag::PageText>& pages) {
    for (const rag::PageText& page : pages)
        for (char c : page.text)
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') return true;
    return false;
}

// --- PDF ---

// poppler writes its complaints about a damaged file to stderr unless told
// otherwise; they say nothing the refusal does not.
void silence_poppler() {
    // The error function is one setting for the whole process, so it is installed once even when
    // several threads read PDFs.
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Gives one entry per PDF page, in order, so the index in the result plus one is the page number.
// A page that yields nothing stays as an empty entry.
Result<std::vector<rag::PageText>> read_pdf(std::string_view bytes, std::string_view name, const ReadControl& control) {
    silence_poppler();
    // poppler takes the length as an int; this keeps the cast below in range whatever limit the
    // caller applied.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return make_error(not_a_document(name));
    // poppler reads the bytes in place: they outlive the document.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document)
        return make_error("Документ " + quoted_name(name) + " повреждён: его не удаётся открыть как PDF.");
    if (document->is_locked())
        return make_error("Документ " + quoted_name(name) +
                          " защищён паролем: снимите защиту (например, распечатайте его в PDF) и прикрепите снова.");
    const int count = document->pages();
    if (count <= 0) return make_error("Документ " + quoted_name(name) + " повреждён: в нём нет ни одной страницы.");
    const auto total = static_cast<std::size_t>(count);
    // Checked before the loop, so an overlong document is refused before any page is rendered or
    // recognised.
    if (total > kMaxDocumentPages) return make_error(too_many_pages(name, total));
    std::vector<rag::PageText> pages;
    pages.reserve(total);
    // The recogniser and the renderer are made once and reused by all pages of the document.
    PageRecognizer recognizer;
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_argb32);
    // Keeps the last OCR error only. It reaches the person just when the whole document ends up
    // without text; otherwise the failed page simply stays blank.
    std::string ocr_failure;
    report(control, 0, total);
    for (int at = 0; at < count; ++at) {
        // Stopping drops the pages read so far: the caller gets the error, not a partial document.
        if (stopped(control)) return make_error(std::string(kReadingStopped));
        std::unique_ptr<poppler::page> page(document->create_page(at));
        rag::PageText text;
        if (page) {
            // The default rectangle stands for the whole page.
            const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::physical_layout).to_utf8();
            text.text.assign(utf8.begin(), utf8.end());
            // The layout keeps columns with runs of spaces and ends pages with
            // a form feed; neither is part of the text.
            for (char& c : text.text)
                if (c == '\f') c = '\n';
            // At 300 dpi an A4 page, 210 by 297 mm, becomes about 2480 by 3508 pixels, so drawing
            // is kept for pages whose text layer is blank.
            if (blank(text.text)) {
                // A scan: the page is drawn and read by OCR.
                poppler::image image = renderer.render_page(page.get(), kOcrDpi, kOcrDpi);
                if (image.is_valid()) {
                    auto recognized = recognizer.recognize_pixels(
                        reinterpret_cast<const unsigned char*>(image.const_data()), image.width(), image.height(),
                        image.bytes_per_row(), static_cast<int>(kOcrDpi));
                    if (recognized) {
                        text.text = std::move(*recognized);
                        // Set only if OCR found something, so a truly empty page is not marked as
                        // recognised.
                        text.recognized = !blank(text.text);
                    } else {
                        ocr_failure = recognized.error();
                    }
                }
            }
        }
        // Runs also when the page could not be created or drawn; skipping it would shift the
        // numbers of the pages after it.
        pages.push_back(std::move(text));
        report(control, static_cast<std::size_t>(at) + 1, total);
    }
    if (!has_text(pages))
        return make_error(no_text(name) + (ocr_failure.empty() ? std::string() : std::string(kDetails) + ocr_failure));
    return pages;
}

// --- plain text ---

bool has_control_bytes(std::string_view text) {
    // The loop variable is unsigned on purpose: where char is signed, a byte such as 0xD0 of a
    // Cyrillic letter would be -48, below 0x20, and Russian text would be refused.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') return true;
    return false;
}

// ICU's detector's best guess among the encodings it knows, or empty.
std::string detected_charset(std::string_view bytes, std::string& details) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> detector(ucsdet_open(&status), ucsdet_close);
    if (U_FAILURE(status)) {
        details = u_errorName(status);
        return {};
    }
    // Detection looks at the first 1 MiB at most, which also keeps the length within 32 bits.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), 1u << 20));
    // ICU keeps a pointer to the bytes rather than a copy, so they must stay alive until detection
    // is done.
    ucsdet_setText(detector.get(), bytes.data(), length, &status);
    std::int32_t found = 0;
    // The matches belong to the detector and come with the most confident first. Names are copied
    // into the returned string before the detector is closed.
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &found, &status);
    if (U_FAILURE(status) || found <= 0) {
        details = U_FAILURE(status) ? u_errorName(status) : "no match";
        return {};
    }
    // Windows-1251 is taken whenever ICU finds it likely at all: for Russian
    // text ICU often ranks the other Cyrillic code pages close to it, and of
    // the single-byte ones this program reads only it.
    for (std::int32_t i = 0; i < found; ++i) {
        const char* charset = ucsdet_getName(matches[i], &status);
        if (U_SUCCESS(status) && charset && std::strcmp(charset, "windows-1251") == 0) return charset;
    }
    const char* best = ucsdet_getName(matches[0], &status);
    details = std::string("ICU: ") + (best ? best : "?");
    return best ? best : std::string();
}

Result<std::string> decode_windows_1251(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU calls do nothing once status holds a failure, so one check after both opens covers
    // either of them.
    std::unique_ptr<UConverter, void (*)(UConverter*)> from(ucnv_open("windows-1251", &status), ucnv_close);
    std::unique_ptr<UConverter, void (*)(UConverter*)> to(ucnv_open("UTF-8", &status), ucnv_close);
    if (U_FAILURE(status)) return make_error(u_errorName(status));
    // One Windows-1251 byte takes at most three bytes in UTF-8: a Cyrillic letter takes two, the
    // sign № three. The output therefore fits, with room for the terminating zero ICU adds.
    std::string out(bytes.size() * 3 + 16, '\0');
    char* target = out.data();
    const char* source = bytes.data();
    // Without a pivot buffer of the caller's, ICU uses its own, which requires the whole input in
    // one call with flush set.
    ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                   nullptr, nullptr, nullptr, nullptr, true, true, &status);
    if (U_FAILURE(status)) return make_error(u_errorName(status));
    // target now points just past the last byte written, so the difference is the real length.
    out.resize(static_cast<std::size_t>(target - out.data()));
    return out;
}

// Plain text has no pages but those its form feeds make.
std::vector<rag::PageText> text_pages(std::string_view text) {
    // Starting with one page means N form feeds give N + 1 pages: "a\fb" gives "a" and "b", and a
    // trailing form feed leaves an empty last page.
    std::vector<rag::PageText> pages(1);
    for (char c : text) {
        if (c == '\f') {
            pages.emplace_back();
        } else {
            pages.back().text += c;
        }
    }
    return pages;
}

Result<std::vector<rag::PageText>> read_text(std::string_view bytes, std::string_view name) {
    // The byte order mark is dropped so that it does not become part of the first page; a file
    // holding nothing else is then refused as having no text.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string text;
    // UTF-8 is tried first because Russian text in Windows-1251 hardly ever passes as UTF-8:
    // "Привет" is CF F0 E8 E2 E5 F2, and CF would need a byte from 80 to BF after it. Plain ASCII
    // passes here too.
    if (storage::is_valid_utf8(bytes)) {
        text = std::string(bytes);
    } else {
        std::string details;
        const std::string charset = detected_charset(bytes, details);
        if (charset != "windows-1251") {
            return make_error("Файл " + quoted_name(name) +
                              " не в кодировке UTF-8 или Windows-1251: сохраните его в одной из них и прикрепите снова." +
                              std::string(kDetails) + details);
        }
        auto decoded = decode_windows_1251(bytes);
        if (!decoded) return make_error(not_a_document(name) + std::string(kDetails) + decoded.error());
        text = std::move(*decoded);
    }
    // Runs after decoding, so both encodings are held to it; this is what turns away binary files
    // that reached the text reader.
    if (has_control_bytes(text)) return make_error(not_a_document(name));
    std::vector<rag::PageText> pages = text_pages(text);
    if (pages.size() > kMaxDocumentPages) return make_error(too_many_pages(name, pages.size()));
    if (!has_text(pages)) return make_error("В файле " + quoted_name(name) + " нет текста.");
    return pages;
}

bool is_image(std::string_view bytes) {
    // The TIFF signatures contain a zero byte, so their length is given explicitly: as plain
    // literals they would end at the zero, and "MM" alone would match ordinary text. WEBP has its
    // mark at bytes 8 to 11, after RIFF and a size, hence the minimum of 12.
    return bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\x89PNG") || bytes.starts_with(std::string_view("II*\0", 4)) ||
           bytes.starts_with(std::string_view("MM\0*", 4)) ||
           (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP");
}

}  // namespace

std::string quoted_name(std::string_view name) { return "«" + std::string(name) + "»"; }

// The order of the checks matters: the binary signatures come first, and whatever matches none of
// them is tried as plain text.
Result<ReadDocument> read_document_bytes(std::string_view bytes, std::string_view name, const ReadControl& control) {
    if (bytes.empty()) return make_error("Файл " + quoted_name(name) + " пуст: в нём нечего читать.");
    if (bytes.size() > kMaxDocumentBytes)
        return make_error("Файл " + quoted_name(name) + " больше 50 МБ, а читаются файлы до 50 МБ: разделите его на части.");
    ReadDocument read;
    read.size = bytes.size();
    models::Sha256 hash;
    // The hash covers the bytes as given, before a byte order mark is removed or an encoding
    // converted.
    hash.update(std::span<const char>(bytes.data(), bytes.size()));
    read.sha256 = hash.finish_hex();

    // A starting value only, since the result needs one; the branches below replace it or return.
    Result<std::vector<rag::PageText>> pages = make_error(not_a_document(name));
    // The PDF header may stand after some leading bytes, so it is searched for within the first
    // 1024 instead of only at the start.
    if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos) {
        read.format = DocumentFormat::pdf;
        pages = read_pdf(bytes, name, control);
    } else if (bytes.starts_with("PK\x03\x04")) {
        const OfficeFormat office = office_format(bytes);
        if (office == OfficeFormat::none) return make_error(not_a_document(name));
        read.format = office == OfficeFormat::docx ? DocumentFormat::docx : DocumentFormat::odt;
        report(control, 0, 1);
        pages = read_office_document(bytes, office, name);
        // The page count of an office document is known only after it has been read, so the limit
        // is applied here.
        if (pages && pages->size() > kMaxDocumentPages) return make_error(too_many_pages(name, pages->size()));
        if (pages && !has_text(*pages)) return make_error("В документе " + quoted_name(name) + " нет текста.");
    } else if (is_image(bytes)) {
        read.format = DocumentFormat::image;
        report(control, 0, 1);
        auto text = recognize_image_file_bytes(bytes, name);
        if (!text) return Error{text.error()};
        pages = std::vector<rag::PageText>{{std::move(*text), {}, true}};
    } else {
        read.format = DocumentFormat::text;
        report(control, 0, 1);
        pages = read_text(bytes, name);
    }
    if (!pages) return Error{pages.error()};
    // The other formats have no check of their own during the reading, so a stop set meanwhile
    // takes effect here; for a PDF it catches one set during the last page.
    if (stopped(control)) return make_error(std::string(kReadingStopped));
    read.pages = std::move(*pages);
    // A PDF has already reported page by page. The others began with 0 of 1 and finish with their
    // real count, so a text of three pages reports 0 of 1, then 3 of 3.
    if (read.format != DocumentFormat::pdf) report(control, read.pages.size(), read.pages.size());
    return read;
}

Result<ReadDocument> read_document(const std::filesystem::path& path, std::string_view name,
                                   const ReadControl& control) {
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    // A missing path, a directory or a device ends here, before anything is opened.
    if (!regular) return make_error(not_a_document(name));
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return make_error("Файл " + quoted_name(name) + " не удаётся прочитать." + std::string(kDetails) + error.message());
    // Checked before the buffer is allocated, so a huge file does not claim memory first.
    if (size > kMaxDocumentBytes)
        return make_error("Файл " + quoted_name(name) + " больше 50 МБ, а читаются файлы до 50 МБ: разделите его на части.");
    std::ifstream in(path, std::ios::binary);
    // At most one byte more than the limit: a file that grew meanwhile is
    // refused as too large rather than read past it.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reaching the end of the file is the normal outcome, as one byte more than its size is
    // requested: a 10-byte file fills 10 of 11 and sets eofbit and failbit. Only badbit means a
    // read error.
    if (in.bad())
        return make_error("Файл " + quoted_name(name) + " не удаётся прочитать." + std::string(kDetails) +
                          std::strerror(errno));
    // Cuts the buffer to what was read. The spare zero byte would otherwise change the hash and
    // make plain text fail the control byte check.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return read_document_bytes(bytes, name, control);
}

}  // namespace quillon::attachments
