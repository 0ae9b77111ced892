// Reading the person's files, made by the tests: a PDF with a Russian text
// layer, DOCX and ODT with headings and page breaks, UTF-8 and Windows-1251
// text; and each kind of bad file refused with one sentence naming it.

#include "attachments/read_document.h"

#include <fstream>

#include <gtest/gtest.h>

#include "attachments/document_limits.h"
#include "attachments/test_documents.h"
#include "support/temp_dir.h"

namespace quillon::attachments {
namespace {

using quillon::testing::make_docx;
using quillon::testing::make_odt;
using quillon::testing::make_pdf;
using quillon::testing::OfficeParagraph;

// Gives generated files to the document reader and checks either the pages it returns or the
// sentence it refuses with. Most tests pass bytes in memory through this helper, which sets
// neither progress nor stop; those about progress and stopping call read_document_bytes with their
// own ReadControl, and those about the file itself go through read_document with a path. A Result
// holds a document or an error text, so each test asserts which one it has before reading it. Text
// layers are compared by content, while recognized text is only measured against the lines that
// were drawn.
Result<ReadDocument> read(const std::string& bytes, const std::string& name = "файл") {
    return read_document_bytes(bytes, name, {});
}

TEST(ReadDocument, APdfsTextLayerPageByPageWithProgress) {
    const std::string bytes = make_pdf({"ДОГОВОР ЗАЙМА\n1. Предмет договора", "2. Страхование жизни заёмщика",
                                        "3. Ответственность сторон"});
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    ReadControl control;
    control.progress = [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); };
    auto document = read_document_bytes(bytes, "договор.pdf", control);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->format, DocumentFormat::pdf);
    ASSERT_EQ(document->pages.size(), 3u);
    EXPECT_NE(document->pages[0].text.find("ДОГОВОР ЗАЙМА"), std::string::npos) << document->pages[0].text;
    EXPECT_NE(document->pages[1].text.find("Страхование жизни заёмщика"), std::string::npos) << document->pages[1].text;
    EXPECT_NE(document->pages[2].text.find("Ответственность"), std::string::npos);
    EXPECT_EQ(document->size, bytes.size());
    // A SHA-256 digest is 32 bytes, written as 64 hexadecimal digits.
    EXPECT_EQ(document->sha256.size(), 64u);
    // Progress is reported once before the first page and once after each, so three pages give
    // four calls, and the last has done equal to total.
    const std::vector<std::pair<std::size_t, std::size_t>> expected = {{0, 3}, {1, 3}, {2, 3}, {3, 3}};
    EXPECT_EQ(progress, expected);
}

TEST(ReadDocument, AStopEndsThePdfAtThePageItCameTo) {
    const std::string bytes = make_pdf({"Страница один", "Страница два", "Страница три"});
    std::atomic<bool> stop{false};
    ReadControl control;
    control.stop = &stop;
    std::size_t pages_done = 0;
    control.progress = [&](std::size_t done, std::size_t) {
        pages_done = done;
        // The flag goes up inside the report that follows the first page, so the reader meets it
        // between pages. The earlier report with 0 done leaves it down.
        if (done == 1) stop = true;
    };
    auto document = read_document_bytes(bytes, "a.pdf", control);
    ASSERT_FALSE(document);
    // A stop has an error text of its own, so a caller can tell it from a bad file by comparing
    // with this constant.
    EXPECT_EQ(document.error(), kReadingStopped);
    // Had the reader gone on to the second page, its report would have made this 2.
    EXPECT_EQ(pages_done, 1u);
}

TEST(ReadDocument, DocxAndOdtKeepHeadingsAndPageBreaks) {
    // The first flag makes a paragraph a heading, the second starts a new page before it. The "&"
    // has to be escaped in the XML of both formats and must come back as a single character.
    const std::vector<OfficeParagraph> paragraphs = {
        {"Договор оказания услуг", true, false},
        {"Исполнитель оказывает услуги связи & интернета.", false, false},
        {"Порядок расчётов", true, true},
        {"Оплата вносится до 10 числа.", false, false},
    };
    // Both formats are built from the same paragraphs and held to the same expected pages, so they
    // cannot drift apart in how they read.
    for (const auto& [bytes, format] : {std::pair{make_docx(paragraphs), DocumentFormat::docx},
                                        std::pair{make_odt(paragraphs), DocumentFormat::odt}}) {
        auto document = read(bytes, "услуги");
        ASSERT_TRUE(document) << document.error();
        EXPECT_EQ(document->format, format);
        ASSERT_EQ(document->pages.size(), 2u);
        EXPECT_EQ(document->pages[0].text,
                  "Договор оказания услуг\n\nИсполнитель оказывает услуги связи & интернета.");
        // Offsets count from the start of the page and not of the document, so the heading that
        // opens the second page is also at 0.
        EXPECT_EQ(document->pages[0].heading_offsets, std::vector<std::size_t>{0});
        EXPECT_EQ(document->pages[1].text, "Порядок расчётов\n\nОплата вносится до 10 числа.");
        EXPECT_EQ(document->pages[1].heading_offsets, std::vector<std::size_t>{0});
    }
}

TEST(ReadDocument, TextInUtf8AndWindows1251ReadsAlike) {
    const std::string text =
        "Уведомление об изменении тарифа.\nС 1 марта плата за содержание жилья составит 32 рубля за квадратный метр.\n"
        "Управляющая компания просит своевременно вносить оплату.";
    // The second form begins with a UTF-8 byte order mark, which must not stay in the text; the
    // third has one byte for each letter and must be converted.
    for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, quillon::testing::to_windows_1251(text)}) {
        auto document = read(bytes, "уведомление.txt");
        ASSERT_TRUE(document) << document.error();
        EXPECT_EQ(document->format, DocumentFormat::text);
        ASSERT_EQ(document->pages.size(), 1u);
        EXPECT_EQ(document->pages[0].text, text);
    }
}

TEST(ReadDocument, BadFilesAreRefusedWithOneSentenceNamingThem) {
    // The XML is complete and well formed, so its unpacked size is the only reason to refuse it.
    // The spaces alone pass the limit by 1024 bytes, and being all alike they compress to very
    // little.
    std::string bomb_xml = R"(<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>)";
    bomb_xml += std::string(kMaxUnpackedBytes + 1024, ' ');
    bomb_xml += "</w:t></w:r></w:p></w:body></w:document>";
    const std::string bomb = quillon::testing::make_zip({{"word/document.xml", bomb_xml}});
    // Below 1 MiB the archive is well under the 50 MB allowed for a file, so the refusal has to
    // come from the unpacked size.
    ASSERT_LT(bomb.size(), 1u << 20) << "the archive itself is small";

    struct Case {
        const char* what;
        std::string bytes;
        std::string starts;
    };
    // The name has no extension, so the kind of file can be told only from its bytes. Where the
    // bytes include zeros the string is given its length, as otherwise it would end at the first
    // zero and the case would test something shorter.
    const Case cases[] = {
        {"empty", "", "Файл «бумага» пуст"},
        {"damaged PDF", "%PDF-1.4\nэто не PDF", "Документ «бумага» повреждён"},
        {"PDF behind a password", quillon::testing::make_password_pdf({"Договор займа"}),
         "Документ «бумага» защищён паролем"},
        {"ZIP bomb", bomb, "Документ «бумага» распаковывается в слишком большой объём"},
        {"ZIP of something else", quillon::testing::make_zip({{"a.txt", "текст"}}), "Файл «бумага» не похож на документ"},
        {"DOCX with broken XML", quillon::testing::make_zip({{"word/document.xml", "<w:document"}}),
         "Документ «бумага» повреждён"},
        {"binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0", 11), "Файл «бумага» не похож на документ"},
        {"cut image", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "Изображение «бумага» повреждено"},
        {"PDF of blank pages", make_pdf({"", ""}), "В документе «бумага» не удалось распознать текст"},
        {"huge image", std::string("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x4E\x20\x00\x00\x4E\x20\x08\x02\x00\x00\x00\x6C\x12\xD1\x6E\x00\x00\x00\x0B\x49\x44\x41\x54\x78\x9C\x63\x60\x80\x01\x00\x00\x0A\x00\x01\x7F\x80\x74\x5E\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82", 68), "Изображение «бумага» слишком большое"},
        {"image without text", quillon::testing::make_page_png({}), "На изображении «бумага» не удалось распознать текст"},
        {"KOI8-R text", std::string("\xF0\xD2\xC9\xD7\xC5\xD4 \xCD\xC9\xD2 \xE9 \xEB\xC1\xCB \xC4\xC5\xCC\xC1"),
         "Файл «бумага» не в кодировке UTF-8 или Windows-1251"},
        {"no words", "  \n\n  ", "В файле «бумага» нет текста"},
    };
    for (const Case& c : cases) {
        auto document = read(c.bytes, "бумага");
        ASSERT_FALSE(document) << c.what;
        // Only the first line is the sentence for the person; details may follow it. With no line
        // break find gives npos, and substr takes the whole text.
        const std::string sentence = document.error().substr(0, document.error().find('\n'));
        EXPECT_TRUE(sentence.starts_with(c.starts)) << c.what << ": " << document.error();
        EXPECT_TRUE(sentence.ends_with(".")) << c.what << ": " << sentence;
    }
}

TEST(ReadDocument, FilesOverTheLimitsAreRefusedBeforeTheyAreRead) {
    quillon::testing::TempDir dir;
    const auto large = dir.path() / "скан.pdf";
    {
        // The inner block closes the stream, so the header is on disk before the file is resized.
        std::ofstream out(large, std::ios::binary);
        out << "%PDF-1.4\n";
    }
    // One byte over the limit, without writing the content out. The PDF header stays at the front,
    // so the file is refused for its size and not its kind.
    std::filesystem::resize_file(large, kMaxDocumentBytes + 1);
    auto refused = read_document(large, "скан.pdf", {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Файл «скан.pdf» больше 50 МБ")) << refused.error();

    // One page more than is allowed, which also shows that a PDF of exactly the limit is not what
    // is refused here.
    std::vector<std::string> pages(kMaxDocumentPages + 1, "Страница");
    auto long_pdf = read(make_pdf(pages), "книга.pdf");
    ASSERT_FALSE(long_pdf);
    EXPECT_TRUE(long_pdf.error().starts_with("В документе «книга.pdf» больше 300 страниц, а столько не читается"))
        << long_pdf.error();

    // A folder gets the same sentence as a file of an unknown kind.
    auto directory = read_document(dir.path(), "папка", {});
    ASSERT_FALSE(directory);
    EXPECT_TRUE(directory.error().starts_with("Файл «папка» не похож на документ")) << directory.error();
}

// The lines of a page as people get them: a bank's reply.
const std::vector<std::string> kReply = {
    "Уважаемый клиент!",
    "Банк рассмотрел Ваше обращение от 12 марта 2026 года.",
    "Плата за страхование возвращена на счёт в размере 84 000 рублей.",
    "Договор страхования прекращён с даты подачи заявления.",
};

// Ends every line with a line break, the last one too, to give the reference text for measuring
// recognition.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(ReadDocument, APageImageAndAScannedPdfPageAreReadByOcr) {
    auto image = read(quillon::testing::make_page_png(kReply), "ответ банка.png");
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->format, DocumentFormat::image);
    ASSERT_EQ(image->pages.size(), 1u);
    // The flag tells text read from a picture, which may hold mistakes, from text taken as it
    // stands in the file.
    EXPECT_TRUE(image->pages[0].recognized);
    // The benchmark measures the figure; here, that it is read at all well.
    EXPECT_GE(quillon::testing::character_accuracy(joined(kReply), image->pages[0].text), 0.9) << image->pages[0].text;

    // The same lines as a picture inside a PDF: with no text layer to take, the page must go
    // through recognition like the image above.
    auto scan = read(quillon::testing::make_scanned_pdf(kReply), "скан.pdf");
    ASSERT_TRUE(scan) << scan.error();
    ASSERT_EQ(scan->pages.size(), 1u);
    EXPECT_TRUE(scan->pages[0].recognized);
    EXPECT_GE(quillon::testing::character_accuracy(joined(kReply), scan->pages[0].text), 0.9) << scan->pages[0].text;

    // make_pdf takes one string for each page, so these four lines become four pages, and the
    // first of them is enough to check the flag.
    auto layered = read(make_pdf(kReply), "ответ.pdf");
    ASSERT_TRUE(layered);
    EXPECT_FALSE(layered->pages[0].recognized) << "a page with a text layer is not recognized";
}

TEST(ReadDocument, ATurnedNoisyPageIsStraightenedAndRead) {
    auto image = read(quillon::testing::make_page_png(kReply, 2.0, 0.01), "фото.png");
    ASSERT_TRUE(image) << image.error();
    // The bound is lower than the 0.9 asked of the straight page above, because turning and noise
    // cost some letters even when the page is straightened well.
    EXPECT_GE(quillon::testing::character_accuracy(joined(kReply), image->pages[0].text), 0.85) << image->pages[0].text;
}

}  // namespace
}  // namespace quillon::attachments
