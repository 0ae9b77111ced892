// The documents' reader in a process of its own, the real executable: what
// it reads is what this process would read, its refusals are the same
// sentences, a stop ends it in the middle of a page, and a reader killed by
// a fault is one document that could not be read, not the end of the
// program.

#include "attachments/reading_process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "attachments/test_documents.h"
#include "llama_runtime/compute_backends.h"
#include "support/temp_dir.h"

namespace quillon::attachments {
namespace {

using quillon::testing::make_docx;
using quillon::testing::make_pdf;
using quillon::testing::OfficeParagraph;

const std::vector<std::string> kLetter = {"Банк рассмотрел Ваше обращение.", "Плата за страхование возвращена."};

class ReadingProcess : public ::testing::Test {
protected:
    static std::filesystem::path reader() {
        return llama_runtime::backend_module_dir() / std::string(kReaderExecutableName);
    }
    std::filesystem::path file(const std::string& name, const std::string& bytes) const {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The processes this thread started that are still there (reaped ones
    // are not).
    static std::string children() {
        std::ifstream list("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/children");
        std::stringstream text;
        text << list.rdbuf();
        return text.str();
    }
    quillon::testing::TempDir m_dir;
};

TEST_F(ReadingProcess, ReadsWhatThisProcessReadsWithTheSameProgress) {
    ASSERT_TRUE(std::filesystem::exists(reader())) << reader();
    const std::vector<std::filesystem::path> files = {
        file("договор.pdf", make_pdf({"ДОГОВОР ЗАЙМА\n1. Предмет", "2. Страхование жизни заёмщика", ""})),
        file("заявление.docx", make_docx({{"Заявление", true}, {"Прошу вернуть деньги."}, {"Дата", false, true}})),
        file("скан.pdf", quillon::testing::make_scanned_pdf(kLetter)),
    };
    for (const auto& path : files) {
        std::vector<std::pair<std::size_t, std::size_t>> here_progress, apart_progress;
        ReadControl here_control, apart_control;
        here_control.progress = [&](std::size_t done, std::size_t total) { here_progress.emplace_back(done, total); };
        apart_control.progress = [&](std::size_t done, std::size_t total) { apart_progress.emplace_back(done, total); };
        const auto here = read_document(path, "бумага", here_control);
        const auto apart = read_document_apart(reader(), path, "бумага", apart_control);
        ASSERT_TRUE(here) << here.error();
        ASSERT_TRUE(apart) << path << ": " << apart.error();
        EXPECT_EQ(apart->format, here->format) << path;
        EXPECT_EQ(apart->size, here->size) << path;
        EXPECT_EQ(apart->sha256, here->sha256) << path;
        ASSERT_EQ(apart->pages.size(), here->pages.size()) << path;
        for (std::size_t i = 0; i < here->pages.size(); ++i) {
            EXPECT_EQ(apart->pages[i].text, here->pages[i].text) << path << " page " << i + 1;
            EXPECT_EQ(apart->pages[i].heading_offsets, here->pages[i].heading_offsets) << path;
            EXPECT_EQ(apart->pages[i].recognized, here->pages[i].recognized) << path;
        }
        EXPECT_EQ(apart_progress, here_progress) << path;
    }
    EXPECT_TRUE(children().empty()) << "every reader is reaped";
}

TEST_F(ReadingProcess, RefusalsAreTheSameSentences) {
    const std::pair<std::string, std::string> cases[] = {
        {"пустой.pdf", ""},
        {"замок.pdf", quillon::testing::make_password_pdf({"Договор"})},
        {"программа", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0", 11)},
    };
    for (const auto& [name, bytes] : cases) {
        const auto path = file(name, bytes);
        const auto here = read_document(path, name, {});
        const auto apart = read_document_apart(reader(), path, name, {});
        ASSERT_FALSE(here) << name;
        ASSERT_FALSE(apart) << name;
        EXPECT_EQ(apart.error(), here.error());
    }
    // A file that is not there is refused before any reader starts.
    const auto missing = read_document_apart(reader(), m_dir / "нет.pdf", "нет.pdf", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), read_document(m_dir / "нет.pdf", "нет.pdf", {}).error());
}

TEST_F(ReadingProcess, AStopEndsTheReaderInTheMiddleOfAPage) {
    const auto path = file("скан.pdf", quillon::testing::make_scanned_pdf(kLetter, 6));
    std::atomic<bool> stop{false};
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point stopped_at;
    ReadControl control;
    control.stop = &stop;
    control.progress = [&](std::size_t done, std::size_t) {
        // The first page is done; the second is being recognized when the
        // stop comes.
        if (done == 1) {
            stop = true;
            stopped_at = std::chrono::steady_clock::now();
        }
    };
    const auto read = read_document_apart(reader(), path, "скан.pdf", control);
    const auto took = std::chrono::steady_clock::now() - stopped_at;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kReadingStopped);
    // The reader does not finish the page it is on: the stop comes in much
    // less than a page takes on this machine now.
    EXPECT_LT(took, (stopped_at - started) / 2);
    EXPECT_TRUE(children().empty());
}

TEST_F(ReadingProcess, AReaderEndedByAFaultIsADocumentNotRead) {
    const auto path = file("скан.pdf", quillon::testing::make_scanned_pdf(kLetter, 3));
    ReadControl control;
    control.progress = [&](std::size_t done, std::size_t) {
        if (done != 1) return;
        // What a decoder's fault does to the reader.
        std::istringstream pids(children());
        pid_t pid = 0;
        while (pids >> pid) ::kill(pid, SIGSEGV);
    };
    const auto read = read_document_apart(reader(), path, "скан.pdf", control);
    ASSERT_FALSE(read);
    const std::string sentence = read.error().substr(0, read.error().find('\n'));
    EXPECT_EQ(sentence,
              "Документ «скан.pdf» не удалось прочитать: на нём сбилась программа чтения документов; сохраните его "
              "заново (например, распечатайте в PDF) и прикрепите снова.");
    EXPECT_NE(read.error().find("signal 11"), std::string::npos) << read.error();
    EXPECT_TRUE(children().empty());
    // And the next document reads as before.
    EXPECT_TRUE(read_document_apart(reader(), file("ещё.pdf", make_pdf({"Текст"})), "ещё.pdf", {}));
}

}  // namespace
}  // namespace quillon::attachments
