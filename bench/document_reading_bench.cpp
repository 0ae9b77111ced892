// A person's documents: how long a 20-page text PDF takes from its bytes to
// being searchable (read, cut into passages, its record's text made, the
// question's best passages found), against poppler's bare text extraction of
// the same pages in the same run; the peak memory above idle while a
// 300-page PDF is read; and whether the question «Законно ли, что в договор
// включили страховку?» over a generated loan contract puts the contract's
// insurance clause into the prompt (checked by the clause's text); and OCR's
// character accuracy and time on a page drawn at 300 dpi, clean and turned
// with noise. Run under `taskset -c 0-3` for the figure on four cores.
//
// Run: build/bench/document_reading_bench [--repetitions=5] [--write-pdfs=DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <unistd.h>

#include "attachments/attachment_store.h"
#include "attachments/document_retrieval.h"
#include "attachments/read_document.h"
#include "attachments/reading_process.h"
#include "llama_runtime/compute_backends.h"
#include "rag/document_passages.h"
#include "rag/knowledge_index.h"
#include "rag/unicode_text.h"
#include "tests/attachments/test_documents.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillon::attachments::StoredDocument;

// A page of a contract's running text, about 2,500 characters.
std::string contract_page(int number) {
    std::string page = std::to_string(number) + ". Раздел договора номер " + std::to_string(number) + "\n";
    for (int i = 0; i < 20; ++i)
        page += "Стороны договорились, что обязательства по настоящему разделу исполняются в сроки, указанные в "
                "графике платежей.\n";
    return page;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

StoredDocument stored_from(quillon::attachments::ReadDocument read, const std::string& name) {
    StoredDocument document;
    document.attachment = "0123456789abcdef";
    document.name = name;
    document.size = read.size;
    document.sha256 = read.sha256;
    document.format = "pdf";
    document.passages = quillon::rag::split_document_passages(read.pages);
    for (auto& page : read.pages) document.pages.push_back(std::move(page.text));
    return document;
}

// Our whole path from the bytes to the question's passages.
double searchable_in(const std::string& bytes) {
    const auto start = Clock::now();
    auto read = quillon::attachments::read_document_bytes(bytes, "договор.pdf", {});
    if (!read) {
        std::fprintf(stderr, "%s\n", read.error().c_str());
        std::exit(1);
    }
    StoredDocument document = stored_from(std::move(*read), "договор.pdf");
    const std::string record = quillon::attachments::document_record_text(document);
    const auto found =
        quillon::attachments::retrieve_document_passages({document}, {"сроки исполнения обязательств"}, 3);
    if (found.empty() || record.empty()) std::exit(1);
    return seconds_since(start);
}

// poppler alone: every page's raw text.
double poppler_alone(const std::string& bytes) {
    const auto start = Clock::now();
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    std::size_t total = 0;
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        total += page->text().to_utf8().size();
    }
    if (total == 0) std::exit(1);
    return seconds_since(start);
}

// The process's resident memory now and at its peak, in KiB.
std::pair<long, long> resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long now = 0, peak = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) now = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) peak = std::atol(line.c_str() + 6);
    }
    return {now, peak};
}

bool reset_peak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 5;
    std::string pdf_dir;  // where the PDFs and their texts go for other readers, when given
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--repetitions=")) repetitions = std::max(1, std::atoi(arg.c_str() + 14));
        if (arg.starts_with("--write-pdfs=")) pdf_dir = arg.substr(13);
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf("processor threads: %u, of them usable by this process: %d\n", std::thread::hardware_concurrency(), usable);

    // The corpus's index is built once per run in the program; here too,
    // before anything is timed.
    (void)quillon::rag::knowledge_index();

    std::vector<std::string> pages;
    for (int i = 1; i <= 20; ++i) pages.push_back(contract_page(i));
    const std::string pdf20 = quillon::testing::make_pdf(pages);
    std::vector<double> ours, reference;
    for (int i = 0; i < repetitions; ++i) {
        ours.push_back(searchable_in(pdf20));
        reference.push_back(poppler_alone(pdf20));
    }
    std::printf("20-page PDF (%zu bytes) searchable: median %.3f s (goal: at most 1 s); poppler's raw text alone "
                "%.3f s; ratio %.2f\n",
                pdf20.size(), median(ours), median(reference), median(ours) / median(reference));

    std::vector<std::string> many;
    for (int i = 1; i <= 300; ++i) many.push_back(contract_page(i));
    const std::string pdf300 = quillon::testing::make_pdf(many);
    if (!pdf_dir.empty()) {
        // The PDFs and the text of their pages, form feed between pages, for
        // bench/pdf_reader_comparison.sh.
        const auto write = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(pdf_dir + "/" + name, std::ios::binary) << bytes;
        };
        const auto joined = [](const std::vector<std::string>& texts) {
            std::string all;
            for (const auto& text : texts) all += text + "\f";
            return all;
        };
        write("contract-20.pdf", pdf20);
        write("contract-20.txt", joined(pages));
        write("contract-300.pdf", pdf300);
        write("contract-300.txt", joined(many));
        std::printf("written: %s/contract-20.pdf, contract-300.pdf and their texts\n", pdf_dir.c_str());
    }
    const long idle = resident_kib().first;
    if (!reset_peak()) std::printf("(the peak could not be reset: it includes making the PDF)\n");
    {
        auto read = quillon::attachments::read_document_bytes(pdf300, "книга.pdf", {});
        if (!read) return 1;
        StoredDocument document = stored_from(std::move(*read), "книга.pdf");
        const std::string record = quillon::attachments::document_record_text(document);
        std::printf("300-page PDF: %zu bytes, record %zu bytes, %zu passages\n", pdf300.size(), record.size(),
                    document.passages.size());
    }
    const long peak = resident_kib().second;
    std::printf("300-page PDF: peak resident memory %.1f MiB above idle (goal: under 300 MB), the PDF's own bytes "
                "%.1f MiB of it\n",
                static_cast<double>(peak - idle) / 1024.0, static_cast<double>(pdf300.size()) / 1048576.0);

    const std::vector<std::string> loan = {
        "ДОГОВОР ПОТРЕБИТЕЛЬСКОГО КРЕДИТА № 2026-117\n\n1. Предмет договора\nБанк предоставляет заёмщику кредит "
        "в сумме 600 000 рублей на срок 48 месяцев, а заёмщик обязуется вернуть кредит и уплатить проценты.\n\n"
        "2. Процентная ставка\nПроцентная ставка по кредиту составляет 23,9 процента годовых.",
        "3. Порядок погашения\nПогашение производится ежемесячными аннуитетными платежами согласно графику.\n\n"
        "4. Страхование\nЗаёмщик выражает согласие на подключение к программе коллективного страхования жизни и "
        "здоровья. Плата за участие в программе страхования составляет 84 000 рублей и включается в сумму "
        "кредита.\n\n5. Досрочное погашение\nЗаёмщик вправе досрочно погасить кредит полностью или частично.",
        "6. Ответственность сторон\nЗа нарушение сроков возврата кредита начисляется неустойка 0,05 процента от "
        "суммы просроченной задолженности за каждый день.\n\n7. Прочие условия\nДоговор вступает в силу с "
        "момента подписания.",
    };
    auto read = quillon::attachments::read_document_bytes(quillon::testing::make_pdf(loan), "Кредитный договор.pdf", {});
    if (!read) return 1;
    const StoredDocument contract = stored_from(std::move(*read), "Кредитный договор.pdf");
    const auto found = quillon::attachments::retrieve_document_passages(
        {contract}, {"Законно ли, что в договор включили страховку?"}, 3);
    bool clause = false;
    for (const auto& passage : found) {
        const std::string text = quillon::rag::collapse_white_space(passage.text);
        const bool is_clause = text.find("программе коллективного страхования жизни") != std::string::npos;
        clause = clause || is_clause;
        const std::string beginning(quillon::rag::first_characters(text, 70));
        std::printf("  in the prompt: стр. %u%s: %s…\n", passage.page, is_clause ? " (the insurance clause)" : "",
                    beginning.c_str());
    }
    std::printf("the insurance clause in the prompt: %s\n", clause ? "yes" : "no");

    // OCR: a page of a bank's letter drawn at 300 dpi in DejaVu Sans, clean
    // and with 1 % noise turned by 2 degrees; accuracy by characters.
    std::vector<std::string> letter = {"Уважаемый клиент!"};
    for (int i = 0; i < 6; ++i) {
        letter.push_back("Банк рассмотрел Ваше обращение от 12 марта 2026 года № 45-" + std::to_string(100 + i) + ".");
        letter.push_back("Плата за участие в программе страхования возвращена на счёт.");
        letter.push_back("Сумма возврата составила 84 000 рублей, заявление исполнено.");
    }
    std::string expected;
    for (const std::string& line : letter) expected += line + "\n";
    for (const auto& [label, degrees, noise] : {std::tuple{"clean", 0.0, 0.0}, std::tuple{"noise 1 %, turned 2°", 2.0, 0.01}}) {
        const std::string png = quillon::testing::make_page_png(letter, degrees, noise);
        std::vector<double> times;
        double accuracy = 0;
        for (int i = 0; i < std::max(1, repetitions / 2); ++i) {
            const auto start = Clock::now();
            auto page = quillon::attachments::read_document_bytes(png, "письмо.png", {});
            times.push_back(seconds_since(start));
            if (!page) {
                std::printf("OCR %s: %s\n", label, page.error().c_str());
                break;
            }
            accuracy = quillon::testing::character_accuracy(expected, page->pages[0].text);
        }
        std::printf("OCR of one A4 page at 300 dpi, %s: character accuracy %.4f (goal: %s), median %.2f s (goal: at most "
                    "3 s on 4 cores)\n",
                    label, accuracy, degrees == 0.0 ? "at least 0.98" : "at least 0.95", median(times));
    }

    // The program reads each file in a reader process of its own: what that
    // costs against reading in this process, for a one-page text PDF (where
    // starting the reader is most of the time), the 20-page PDF and a page
    // by OCR; and this process's peak memory while the reader reads 300 pages.
    const std::filesystem::path reader =
        quillon::llama_runtime::backend_module_dir() / std::string(quillon::attachments::kReaderExecutableName);
    char folder_pattern[] = "/tmp/quillon-reading-XXXXXX";
    if (!::mkdtemp(folder_pattern)) return 1;
    const std::filesystem::path folder = folder_pattern;
    const auto written = [&](const std::string& name, const std::string& bytes) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    const std::tuple<const char*, std::filesystem::path> files[] = {
        {"one-page text PDF", written("one.pdf", quillon::testing::make_pdf({contract_page(1)}))},
        {"20-page text PDF", written("twenty.pdf", pdf20)},
        {"one page by OCR", written("scan.png", quillon::testing::make_page_png(letter))},
    };
    for (const auto& [label, path] : files) {
        std::vector<double> here, apart;
        for (int i = 0; i < repetitions; ++i) {
            auto start = Clock::now();
            const bool here_read = quillon::attachments::read_document(path, "файл", {}).has_value();
            here.push_back(seconds_since(start));
            start = Clock::now();
            const bool apart_read = quillon::attachments::read_document_apart(reader, path, "файл", {}).has_value();
            apart.push_back(seconds_since(start));
            if (!here_read || !apart_read) {
                std::printf("%s: not read\n", label);
                return 1;
            }
        }
        std::printf("%s: in this process %.3f s, in the reader process %.3f s: %+.3f s, ratio %.2f\n", label,
                    median(here), median(apart), median(apart) - median(here), median(apart) / median(here));
    }
    const auto book = written("book.pdf", pdf300);
    const long before = resident_kib().first;
    const bool peak_reset = reset_peak();
    const auto apart_book = quillon::attachments::read_document_apart(reader, book, "книга.pdf", {});
    const long apart_peak = resident_kib().second;
    std::printf("300-page PDF read by the reader process: %s; this process's peak %.1f MiB above before%s\n",
                apart_book ? "read" : apart_book.error().c_str(), static_cast<double>(apart_peak - before) / 1024.0,
                peak_reset ? "" : " (the peak could not be reset)");
    std::filesystem::remove_all(folder);
    return 0;
}
