// A model file the person chose: what the checks refuse, and how a good
// file is installed (a clone where the file system makes one, else a copy) without ever leaving the installed model half replaced.

#include "models/model_file_check.h"
#include "models/model_file_import.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gguf.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "models/local_model.h"
#include "support/files.h"
#include "support/model_app.h"
#include "support/temp_dir.h"
#include "support/tiny_model.h"

namespace quillon::models {
namespace {

// A failed stat marks the test as failed but still returns the zeroed struct, so callers have no
// error to handle.
struct stat stat_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// A directory on another file system than the test's temporary one, where
// link() fails with EXDEV; none when this machine has no such place.
std::optional<std::filesystem::path> other_file_system(const std::filesystem::path& here) {
    for (const char* candidate : {"/dev/shm", "/run/shm"}) {
        struct stat there {};
        // A candidate counts only if it is a directory this process may write to and its device
        // number differs from that of here. When the temporary directory itself lies on the
        // candidate's file system, the numbers are equal and it is passed over.
        if (::stat(candidate, &there) == 0 && S_ISDIR(there.st_mode) && ::access(candidate, W_OK) == 0 &&
            there.st_dev != stat_of(here).st_dev)
            return std::filesystem::path(candidate);
    }
    return std::nullopt;
}

// A file that only describes a model: a vocabulary with the ChatML markers
// and no tensors, as llama.cpp's vocabulary files are.
void write_vocabulary_only(const std::filesystem::path& path) {
    // The markers are included so that the refusal cannot come from the ChatML check; the missing
    // tensors are the one thing wrong with this file.
    gguf_context* gguf = gguf_init_empty();
    const char* tokens[] = {"a", "<|im_start|>", "<|im_end|>"};
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", tokens, 3);
    ASSERT_TRUE(gguf_write_to_file(gguf, path.c_str(), false));
    gguf_free(gguf);
}

// Gives each test a temporary directory with the install paths below it, and gathers in m_progress
// what a request built by request_for reports.
class ModelFileImportTest : public ::testing::Test {
protected:
    // Returns the path it was given, so a call can stand inside another expression. A write that
    // fails is recorded as a test failure, and error() is evaluated only in that case.
    std::filesystem::path write_model(const std::filesystem::path& path, testing::TinyModelOptions options = {}) {
        auto written = testing::write_tiny_chat_model(path, options);
        EXPECT_TRUE(written.has_value()) << written.error();
        return path;
    }
    // A model of several 1 MiB blocks, so a copy reports progress on the way.
    std::filesystem::path write_large_model(const std::filesystem::path& path) {
        return write_model(path, {.seed = 3, .n_embd = 256, .n_layer = 2, .n_head = 4, .n_ff = 1024});
    }

    // The chosen file must exist already, because file_size throws otherwise. Its size is fixed
    // here, before the install starts, which is what lets a file that shrinks later be told from a
    // whole one. The progress callback captures this, so the request must not outlive the fixture.
    ModelFileImport request_for(const std::filesystem::path& chosen) {
        ModelFileImport request;
        request.tier = ModelTier::Small;
        request.chosen = chosen;
        request.destination = installed();
        request.source_record = record();
        request.expected_size = std::filesystem::file_size(chosen);
        request.progress = [this](std::uint64_t done, std::uint64_t total) { m_progress.push_back({done, total}); };
        // 1 << 20 is 1,048,576 bytes, so a model of several MiB gives several reports and not just
        // a final one.
        request.progress_step_bytes = 1 << 20;
        return request;
    }

    std::filesystem::path installed() const { return m_dir.path() / "data/models/model-s.gguf"; }
    std::filesystem::path record() const { return m_dir.path() / "data/models/model-s.source"; }
    // The installed name with .part added. The tests expect this file to be gone after a
    // successful install and after a failed one.
    std::filesystem::path partial() const { return m_dir.path() / "data/models/model-s.gguf.part"; }

    // The last report must be the pair (total, total), and each done value must be strictly
    // greater than the one before, so a final report sent twice fails as well. The assertion on
    // emptiness comes first because back() needs an element.
    void expect_progress_up_to(std::uint64_t total, const std::string& what) {
        ASSERT_FALSE(m_progress.empty()) << what;
        EXPECT_EQ(m_progress.back(), (std::pair<std::uint64_t, std::uint64_t>{total, total})) << what;
        for (std::size_t i = 1; i < m_progress.size(); ++i) EXPECT_GT(m_progress[i].first, m_progress[i - 1].first) << what;
    }

    testing::TempDir m_dir;
    // Pairs of bytes done and bytes in total, in the order they were reported. A test that
    // installs twice clears it in between, or the second run's smaller values would follow the
    // first run's total.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_progress;
};

// Each file has one defect, and the full message is compared. A change in the order of the checks
// that makes another one answer first therefore shows up here, just as a change of wording does.
TEST_F(ModelFileImportTest, TheChecksRefuseWhatIsNotAWholeChatMlModelAndSayWhy) {
    const auto dir = m_dir.path() / "chosen";
    std::filesystem::create_directories(dir);
    const std::string model = testing::read_file(write_model(m_dir.path() / "tiny.gguf"));
    testing::write_file(dir / "notes.gguf", "Список покупок: хлеб, молоко");
    testing::write_file(dir / "empty.gguf", "");
    // The version is a little-endian 32-bit number, here 1. The explicit length 8 is needed
    // because the literal holds NUL bytes: without it the string would end after "GGUF\x01", at 5
    // bytes. Everything from offset 8 on comes from the good model, so only the version is wrong.
    testing::write_file(dir / "old.gguf", std::string("GGUF\x01\x00\x00\x00", 8) + model.substr(8));
    testing::write_file(dir / "bare.gguf", "GGUF");
    // Signature and version 3 are acceptable, so the refusal has to come from parsing the 64 bytes
    // of 0xFF that follow.
    testing::write_file(dir / "garbled.gguf", std::string("GGUF\x03\x00\x00\x00", 8) + std::string(64, '\xFF'));
    write_vocabulary_only(dir / "vocab.gguf");
    // Half the file still holds the whole description at its start and loses only weights. The
    // expected message repeats the same integer division, so it also holds for an odd size.
    testing::write_file(dir / "cut.gguf", model.substr(0, model.size() / 2));
    write_model(dir / "other-chat.gguf", {.markers = testing::TinyChatMarkers::Other});
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // check that opened it that way before looking at the file type would hang the test, not fail
    // it.
    ASSERT_EQ(::mkfifo((dir / "pipe.gguf").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.gguf");

    struct Case {
        const char* file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"notes.gguf", "«notes.gguf» — не файл GGUF: в его начале нет подписи GGUF"},
        {"empty.gguf", "«empty.gguf» — не файл GGUF: в его начале нет подписи GGUF"},
        {"bare.gguf", "«bare.gguf» обрывается сразу после подписи GGUF"},
        {"old.gguf", "«old.gguf»: версия GGUF 1 не поддерживается (поддерживаются 2 и 3)"},
        {"garbled.gguf", "«garbled.gguf»: llama.cpp не смог прочитать описание модели в файле — он повреждён"},
        {"vocab.gguf", "«vocab.gguf»: в файле нет весов модели, только её описание (например, словарь)"},
        {"cut.gguf", "«cut.gguf» обрывается: в нём " + std::to_string(model.size() / 2) + " байт, а весам модели нужно " +
                         std::to_string(model.size()) + " — файл скачан или скопирован не до конца"},
        {"other-chat.gguf",
         "«other-chat.gguf» — не чат-модель в формате ChatML: в её словаре нет токенов <|im_start|> и <|im_end|>"},
        {"pipe.gguf", "«pipe.gguf» — не обычный файл, а модель хранится в обычном файле"},
        {"folder.gguf", "«folder.gguf» — не обычный файл, а модель хранится в обычном файле"},
        {"missing.gguf", "Не удалось открыть «missing.gguf»: No such file or directory"},
    };
    // missing.gguf is deliberately not created above. The budget is that of the small tier, 4 GiB,
    // far above these files, so size plays no part in the results.
    for (const auto& c : cases) {
        auto checked = check_model_file(dir / c.file, tier_model_budget_bytes(ModelTier::Small));
        ASSERT_FALSE(checked.has_value()) << c.file;
        EXPECT_EQ(checked.error(), c.error) << c.file;
    }
}

TEST_F(ModelFileImportTest, AGoodFilePassesAndOneAboveTheTiersBudgetPassesWithAWarning) {
    const auto path = write_model(m_dir.path() / "qwen-own.gguf");
    const auto size = std::filesystem::file_size(path);
    // The budget equals the file's size, which pins the limit as inclusive: the warning starts one
    // byte above it.
    auto within = check_model_file(path, size);
    ASSERT_TRUE(within.has_value()) << within.error();
    EXPECT_EQ(within->size, size);
    EXPECT_EQ(within->warning, std::nullopt) << "a file exactly at the budget";

    // 100 << 10 is 102,400 bytes, which the message shows as 100 КБ. The tiny model has to be
    // larger than that for this case to work. Being over the budget only adds a warning, and the
    // check still succeeds.
    auto above = check_model_file(path, 100 << 10);
    ASSERT_TRUE(above.has_value()) << above.error();
    EXPECT_EQ(above->warning, "Файл модели занимает " + describe_size(size) +
                                  ", а этот размер рассчитан на модели до 100 КБ: на компьютере с небольшой памятью она "
                                  "может отвечать очень медленно или не загрузиться.");

    // The value is widened to 64 bits before the shift, because 4 << 30 is 4,294,967,296 and does
    // not fit an int.
    EXPECT_EQ(tier_model_budget_bytes(ModelTier::Small), std::uint64_t{4} << 30);
    EXPECT_EQ(tier_model_budget_bytes(ModelTier::Medium), std::uint64_t{8} << 30);
    struct Size {
        std::uint64_t bytes;
        const char* text;
    };
    // Units are powers of 1024, with a decimal comma and no ",0" on whole values. 2,040,000,000 /
    // 2^30 is about 1.8999 and must give 1,9, so the value is rounded, not cut off; 9 << 29 is
    // exactly 4.5 GiB.
    for (const auto& c : std::vector<Size>{{100 << 10, "100 КБ"},
                                           {350ull << 20, "350 МБ"},
                                           {std::uint64_t{4} << 30, "4 ГБ"},
                                           {2'040'000'000ull, "1,9 ГБ"},
                                           {std::uint64_t{9} << 29, "4,5 ГБ"}})
        EXPECT_EQ(describe_size(c.bytes), c.text) << c.bytes;
}

// Whether the file system of dir clones files (FICLONE), as btrfs and XFS do;
// ext4 and tmpfs do not.
bool clones_files(const std::filesystem::path& dir) {
    const auto from = dir / "clone-probe-from";
    const auto to = dir / "clone-probe-to";
    testing::write_file(from, "x");
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // FICLONE is issued on the destination with the source descriptor as its argument, so out has
    // to be open for writing. The checks before it keep the ioctl from running on a descriptor
    // that failed to open; such a failure counts as no cloning.
    const bool cloned = in >= 0 && out >= 0 && ::ioctl(out, FICLONE, in) == 0;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    std::filesystem::remove(from);
    std::filesystem::remove(to);
    return cloned;
}

// The installed model is a file of its own: the person's file overwritten in
// place afterwards (as "cp other.gguf own.gguf" does) leaves it as it was. A
// hard link would share the one file, and the next start would load whatever
// the person's file has become.
TEST_F(ModelFileImportTest, OnTheSameFileSystemTheFileIsClonedOrCopiedNeverShared) {
    // The name has a space and Cyrillic letters, so the record checked below also shows that such
    // a name is written to the JSON unescaped.
    const auto chosen = write_large_model(m_dir.path() / "Моя модель.gguf");
    const std::string bytes = testing::read_file(chosen);
    // Both leftovers are there on purpose: the install has to replace the old model, and must
    // neither stop at the stale partial file nor keep any of its bytes.
    testing::write_file(installed(), "the server's old model");
    testing::write_file(partial(), "left by a cut download");

    auto done = install_model_file(request_for(chosen));
    ASSERT_TRUE(done.has_value()) << done.error();
    // The method depends on the file system the temporary directory is on, so the expectation is
    // probed at run time.
    EXPECT_EQ(done->method, clones_files(m_dir.path()) ? InstallMethod::Reflink : InstallMethod::Copy);
    EXPECT_EQ(done->hash, testing::sha256_hex(bytes));
    EXPECT_NE(stat_of(installed()).st_ino, stat_of(chosen).st_ino) << "two files, not two names of one";
    EXPECT_FALSE(std::filesystem::exists(partial()));
    // The record keeps the bare file name without its directory, and the origin "own" is what
    // makes is_own() true below.
    EXPECT_EQ(testing::read_file(record()), R"({"tier":"small","file":"Моя модель.gguf","hash":")" +
                                                testing::sha256_hex(bytes) + R"(","origin":"own"})");
    auto read_back = read_local_model_file(record());
    ASSERT_TRUE(read_back.has_value());
    EXPECT_TRUE(read_back->is_own());
    expect_progress_up_to(bytes.size(), "installing the file");
    EXPECT_GT(m_progress.size(), 2u) << "a file of several MiB reports on the way";

    // The person's file overwritten in place, its inode kept.
    {
        // Opening with in and out does not truncate, so only the first 26 bytes change and the
        // size check below holds. The block closes the stream, which flushes the new bytes before
        // the installed file is compared.
        std::ofstream over(chosen, std::ios::binary | std::ios::in | std::ios::out);
        over.seekp(0);
        over << "GGUF but another model now";
    }
    EXPECT_EQ(stat_of(chosen).st_size, static_cast<off_t>(bytes.size()));
    EXPECT_EQ(testing::read_file(installed()), bytes);

    // The installed file chosen again: installed anew from itself.
    m_progress.clear();
    // Source and destination are the same path here, so the old file may give way only once its
    // bytes have been taken over in full.
    auto again = install_model_file(request_for(installed()));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(testing::read_file(installed()), bytes);
    EXPECT_FALSE(std::filesystem::exists(partial()));
}

TEST_F(ModelFileImportTest, AcrossFileSystemsTheFileIsCopiedWhileHashed) {
    auto elsewhere = other_file_system(m_dir.path());
    if (!elsewhere) GTEST_SKIP() << "no writable directory on another file system here";
    // The directory is shared with other processes, so the process id keeps test runs going on at
    // the same time from using the same file.
    const auto chosen = *elsewhere / ("quillon-own-model-" + std::to_string(::getpid()) + ".gguf");
    write_large_model(chosen);
    const std::string bytes = testing::read_file(chosen);
    testing::write_file(installed(), "the server's old model");

    auto done = install_model_file(request_for(chosen));
    // Removed before the first assertion that can leave the test, because the file lies outside
    // m_dir and would stay behind. The later checks also show that the installed model does not
    // need it any more.
    std::filesystem::remove(chosen);
    ASSERT_TRUE(done.has_value()) << done.error();
    // FICLONE works only within one file system, so the method is known here without probing.
    EXPECT_EQ(done->method, InstallMethod::Copy);
    EXPECT_EQ(done->hash, testing::sha256_hex(bytes));
    EXPECT_EQ(testing::read_file(installed()), bytes);
    EXPECT_FALSE(std::filesystem::exists(partial()));
    auto recorded = read_local_model_file(record());
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(*recorded, (LocalModel{"small", chosen.filename().string(), testing::sha256_hex(bytes), "own"}));
    expect_progress_up_to(bytes.size(), "the copy");
    EXPECT_GT(m_progress.size(), 2u);
}

TEST_F(ModelFileImportTest, AFileCutWhileReadLeavesTheInstalledModelAndItsRecordAsTheyWere) {
    const std::string old_model = "the server's old model";
    const std::string old_record = R"({"tier":"small","file":"main-s.gguf","hash":"aa"})";
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> dir;
        InstallMethod expected_path;
    };
    // A clone is taken whole before it is read, so a file cut afterwards
    // cannot cut it: only the copies are cut here.
    std::vector<Case> cases;
    // Holds none, one or two cases, depending on whether this machine clones files in the
    // temporary directory and has a second file system to write to.
    if (!clones_files(m_dir.path())) cases.push_back({"copied here", m_dir.path() / "chosen", InstallMethod::Copy});
    if (auto elsewhere = other_file_system(m_dir.path())) cases.push_back({"copied", *elsewhere, InstallMethod::Copy});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, so a case cannot pass on what the one before
        // it left.
        testing::write_file(installed(), old_model);
        testing::write_file(record(), old_record);
        std::filesystem::create_directories(*c.dir);
        const auto chosen = *c.dir / ("quillon-cut-" + std::to_string(::getpid()) + ".gguf");
        write_large_model(chosen);
        const auto size = std::filesystem::file_size(chosen);

        // request_for reads the size while the file is still whole, so the install expects the
        // full length.
        auto request = request_for(chosen);
        bool cut = false;
        // The first report comes after the first block: the file then loses
        // its end, as when the disk it is on goes away.
        request.progress = [&](std::uint64_t, std::uint64_t) {
            // After the cut the next read finds the end of the file. The bytes read are then
            // exactly one block, which is why the message below names kImportBlockBytes. The flag
            // limits the cut to the first report and later proves that the callback ran at all.
            if (!cut) std::filesystem::resize_file(chosen, 0);
            cut = true;
        };
        auto done = install_model_file(request);
        std::filesystem::remove(chosen);
        ASSERT_FALSE(done.has_value());
        EXPECT_TRUE(cut);
        EXPECT_EQ(done.error(), "«" + chosen.filename().string() + "» изменился, пока его читали: прочитано " +
                                    std::to_string(kImportBlockBytes) + " байт из " + std::to_string(size) +
                                    ". Установленная модель осталась прежней.");
        // Model and record are checked as a pair: replacing just one of them would leave a record
        // that describes another file.
        EXPECT_EQ(testing::read_file(installed()), old_model);
        EXPECT_EQ(testing::read_file(record()), old_record);
        EXPECT_FALSE(std::filesystem::exists(partial()));
    }
}

TEST(OwnModelRecord, IsMarkedAndReadByTheOlderKeysAlike) {
    struct Case {
        std::string text;
        std::optional<LocalModel> expected;
    };
    // The order of keys is free, and a missing hash or origin reads as an empty string. An origin
    // that is not a string, or is given twice, refuses the whole record and is not simply ignored.
    // The array form has three values here and so carries no origin.
    const std::vector<Case> cases = {
        {R"({"tier":"small","file":"my.gguf","hash":"ab","origin":"own"})", LocalModel{"small", "my.gguf", "ab", "own"}},
        {R"({"origin":"own","tier":"medium","file":"my.gguf"})", LocalModel{"medium", "my.gguf", "", "own"}},
        {R"({"tier":"small","file":"main-s.gguf","hash":"ab"})", LocalModel{"small", "main-s.gguf", "ab", ""}},
        {R"({"tier":"small","file":"my.gguf","origin":7})", std::nullopt},
        {R"({"tier":"small","file":"my.gguf","origin":"own","origin":"own"})", std::nullopt},
        {R"(["small","main-s.gguf","ab"])", LocalModel{"small", "main-s.gguf", "ab", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_local_model(c.text), c.expected) << c.text;
    // An empty origin means the model is not the person's own, which is how records without that
    // key are read.
    EXPECT_FALSE((LocalModel{"small", "main-s.gguf", "ab", ""}).is_own());
    EXPECT_EQ(to_json(LocalModel{"small", "my.gguf", "ab", "own"}),
              R"({"tier":"small","file":"my.gguf","hash":"ab","origin":"own"})");
}

}  // namespace
}  // namespace quillon::models
