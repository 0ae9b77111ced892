/*
 * Runs whole model downloads against a loopback server and checks the result, the files left
 * behind and the statuses announced. A request made from the application handle takes the file
 * name and hash from the manifest where it gives them. The body goes to a .part file, which gets
 * its final name once length and hash agree; a chat model then also gets a .source record. Each
 * test sets up what the server answers before it downloads, and clears the data directory where an
 * earlier download could affect the next.
 */
#include "models/download.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include <gtest/gtest.h>

#include "models/local_model.h"
#include "support/model_app.h"

namespace quillon::models {
namespace {

using testing::ServeBehaviour;
using Mode = ServeBehaviour::Mode;

class DownloadTest : public testing::ModelAppTest {
protected:
    // A body whose bytes are not all alike, so a hash over a wrong part of it
    // differs.
    static std::string body_of(std::size_t size) {
        std::string body(size, '\0');
        // i * 131 alone would repeat every 256 bytes; i / 7 shifts each round, so byte 0 is 0 and
        // byte 256 is 36.
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        return body;
    }

    // A download as the application starts one, with the request made from
    // the handle.
    static Result<std::filesystem::path> download_for(const runtime::AppHandle& app, const DownloadKind& kind,
                                                      const HttpTimeouts& timeouts = {}) {
        auto request = download_request(app::model_services(app), kind);
        // An error in making the request is returned as the download's own, so a test sees both
        // stages through one result.
        if (!request) return Error{request.error()};
        return download_verified(*request, timeouts);
    }

    Result<std::filesystem::path> download(const DownloadKind& kind) {
        // The stalled case ends only when a limit runs out, so these decide how long it takes.
        return download_for(app(), kind, HttpTimeouts{std::chrono::seconds(5), std::chrono::seconds(1)});
    }

    std::vector<nlohmann::ordered_json> progress_after_zeros() const {
        auto statuses = status_events();
        EXPECT_FALSE(statuses.empty());
        // ASSERT cannot be used in a function that returns a value, so the empty list is caught by
        // hand before front() is called on it.
        if (statuses.empty()) return {};
        // The dump is compared as text, so the order of the keys counts as well.
        EXPECT_EQ(statuses.front().dump(), R"({"state":"downloading","downloaded":0,"total":0,"percent":0})");
        return {statuses.begin() + 1, statuses.end()};
    }
};

// Every way a chat-model download can fail that a user may meet, with the
// exact text the status then carries.
TEST_F(DownloadTest, FailuresGiveTheirMessageRemoveThePartialFileAndNeverInstall) {
    const std::string body = body_of(1000);
    const std::string right_hash = testing::sha256_hex(body);
    const std::string wrong_hash = testing::sha256_hex("something else");
    struct Case {
        const char* name;
        ServeBehaviour behaviour;
        std::optional<std::string> manifest_hash;
        std::string message;  // exact; empty means: starts with prefix
        std::string prefix;
    };
    const std::string address = m_server.base_url() + "main-s.gguf";
    // An empty behaviour serves the body whole, which leaves the hash as the one thing that can
    // fail. An empty hash in the manifest is still a hash to be met: it does not switch the check
    // off as a missing one does.
    const std::vector<Case> cases = {
        {"404", {Mode::Status, 0, 404}, right_hash, "GET " + address + ": The requested URL returned error: 404", ""},
        {"500", {Mode::Status, 0, 500}, right_hash, "GET " + address + ": The requested URL returned error: 500", ""},
        {"ends early", {Mode::EndEarly, 500}, right_hash,
         "загрузка оборвалась: получено 500 из 1000 байт (VPN/прокси?)", ""},
        {"stalls", {Mode::Stall, 300}, right_hash, "", "read body: "},
        {"wrong hash", {}, wrong_hash,
         "контрольная сумма не сошлась (ожидался " + wrong_hash + ", получен " + right_hash + ") — файл повреждён", ""},
        {"empty hash", {}, std::string(),
         "контрольная сумма не сошлась (ожидался , получен " + right_hash + ") — файл повреждён", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the previous case would blur the checks at the end of this one.
        std::filesystem::remove_all(data_dir());
        nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
        if (c.manifest_hash) manifest["small-h"] = *c.manifest_hash;
        serve_manifest(manifest);
        m_server.serve("main-s.gguf", body, c.behaviour);

        auto result = download(DownloadKind::main(ModelTier::Small));
        // Let go before the assertions, because a failed ASSERT leaves the test at once and the
        // stalled answer would still be waiting.
        m_server.release_stalls();
        ASSERT_FALSE(result.has_value());
        if (c.message.empty()) {
            EXPECT_TRUE(result.error().starts_with(c.prefix)) << result.error();
        } else {
            EXPECT_EQ(result.error(), c.message);
        }
        EXPECT_FALSE(std::filesystem::exists(data("models/model-s.gguf.part")));
        EXPECT_FALSE(std::filesystem::exists(data("models/model-s.gguf")));
        EXPECT_FALSE(std::filesystem::exists(data("models/model-s.source")));
    }
}

TEST_F(DownloadTest, LocalFailuresNameTheFile) {
    const std::string body = body_of(1000);
    // No manifest is served, so the default name is asked for and no hash has to match. The same
    // body serves all the downloads below; only the obstacle on disk changes.
    m_server.serve("main-m.gguf", body);
    const auto final_path = data("models/model-m.gguf");
    const auto partial = data("models/model-m.gguf.part");

    // The partial file cannot be created: a directory stands in its way.
    std::filesystem::create_directories(partial);
    auto blocked = download(DownloadKind::main(ModelTier::Medium));
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error(), "create(" + partial.string() + "): Is a directory");
    // Not made by the download, so not removed by it.
    EXPECT_TRUE(std::filesystem::is_directory(partial));
    std::filesystem::remove(partial);

    // The disk is full.
    std::filesystem::create_symlink("/dev/full", partial);
    // The partial path now leads to /dev/full, which opens normally but refuses every write for
    // lack of space.
    auto full = download(DownloadKind::main(ModelTier::Medium));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "write(" + partial.string() + "): No space left on device");
    // Removes the link, not the device. If the download has already removed it, this does nothing.
    std::filesystem::remove(partial);

    // The final name is taken by a directory that cannot be replaced.
    testing::write_file(final_path / "keep", "x");
    auto unrenamed = download(DownloadKind::main(ModelTier::Medium));
    ASSERT_FALSE(unrenamed.has_value());
    EXPECT_TRUE(unrenamed.error().starts_with("rename(" + partial.string() + " -> " + final_path.string() + "): "))
        << unrenamed.error();
    // The body had arrived whole by the time the rename failed, and the partial file goes all the
    // same.
    EXPECT_FALSE(std::filesystem::exists(partial));
    // Takes away the directory in the model's place, so the next download can install.
    std::filesystem::remove_all(data_dir());

    // A record that cannot be written does not undo the installed model.
    std::filesystem::create_directories(data("models/model-m.source"));
    // The directory made above has the record's name, so the record cannot be written. The model
    // is in place by then, and the result is still its path.
    auto unrecorded = download(DownloadKind::main(ModelTier::Medium));
    ASSERT_TRUE(unrecorded.has_value()) << unrecorded.error();
    EXPECT_EQ(testing::read_file(final_path), body);
    std::filesystem::remove_all(data_dir());

    // The models folder cannot be made: a file has its name.
    testing::write_file(data("models"), "x");
    auto no_folder = download(DownloadKind::main(ModelTier::Medium));
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_TRUE(no_folder.error().starts_with("create_dir_all(" + data("models").string() + "): "))
        << no_folder.error();
}

TEST_F(DownloadTest, WithoutADataDirectoryNothingIsFetched) {
    // A shell of its own, with no places set, as the one of the fixture has a data directory.
    runtime::HeadlessShell homeless(testing::model_test_config(), runtime::HeadlessPlaces{}, app::dispatch_command);
    homeless.app().manage(std::make_shared<app_state::AppState>());
    app::register_model_server(homeless.app(), m_server.base_url());
    auto result = download_for(homeless.app(), DownloadKind::main(ModelTier::Small));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cannot resolve AppLocalData path: no home directory found for the current user");
    // Not even the manifest was asked for: the missing directory ends the download before the
    // first request.
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(DownloadTest, AnUnreachableServerIsAGetFailure) {
    std::string closed_address;
    {
        // Destroyed at the end of the block, which leaves an address with a valid port where
        // nobody listens any more.
        testing::LoopbackModelServer gone;
        closed_address = gone.base_url();
    }
    runtime::HeadlessShell other(testing::model_test_config(), runtime::HeadlessPlaces{data_dir(), {}, {}},
                               app::dispatch_command);
    other.app().manage(std::make_shared<app_state::AppState>());
    app::register_model_server(other.app(), closed_address);
    auto result = download_for(other.app(), DownloadKind::main(ModelTier::Small));
    ASSERT_FALSE(result.has_value());
    // The error names the model file under its default name: a manifest that cannot be fetched is
    // passed over and does not fail the download by itself.
    EXPECT_TRUE(result.error().starts_with("GET " + closed_address + "main-s.gguf: ")) << result.error();
}

TEST_F(DownloadTest, InstallsUnderTheNamesTheManifestGivesOrTheDefaults) {
    const std::string body = body_of(5000);
    const std::string hash = testing::sha256_hex(body);
    // The hash in the manifest may be in capitals; the record still has to hold the lower-case one
    // computed from the body.
    std::string upper = hash;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::optional<nlohmann::ordered_json> manifest;  // none: the server answers 404
        std::string served_as;
        ServeBehaviour behaviour;
    };
    // Without a hash in the manifest there is nothing to compare, yet the record gets the hash of
    // what arrived. "../x.gguf" would point outside the folder, so the default name is used. The
    // redirected case is served from store/main.gguf but recorded as moved.gguf, the name that was
    // asked for.
    const std::vector<Case> cases = {
        {"no manifest", std::nullopt, "main-s.gguf", {}},
        {"named and hashed in capitals", nlohmann::ordered_json{{"small", "qwen-small.gguf"}, {"small-h", upper}},
         "qwen-small.gguf", {}},
        {"an invalid name falls back", nlohmann::ordered_json{{"small", "../x.gguf"}, {"small-h", hash}},
         "main-s.gguf", {}},
        {"no declared length", nlohmann::ordered_json{{"small-h", hash}}, "main-s.gguf", {Mode::NoLength}},
        {"redirected", nlohmann::ordered_json{{"small", "moved.gguf"}}, "moved.gguf",
         {Mode::Redirect, 0, 302, "/models/store/main.gguf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        // The server lives through all the cases, so a case without a manifest gets its 404 only
        // if an earlier one is taken away.
        m_server.remove("model-manifest.json");
        if (c.manifest) serve_manifest(*c.manifest);
        m_server.serve(c.served_as, body, c.behaviour);
        m_server.serve("store/main.gguf", body);

        auto result = download(DownloadKind::main(ModelTier::Small));
        ASSERT_TRUE(result.has_value()) << result.error() << " " << nlohmann::json(m_server.requests());
        EXPECT_EQ(*result, data("models/model-s.gguf"));
        EXPECT_EQ(testing::read_file(*result), body);
        EXPECT_FALSE(std::filesystem::exists(data("models/model-s.gguf.part")));
        // Compared as text: the keys in this order, the name used on the server, not the local
        // one, and the hash of the body.
        EXPECT_EQ(testing::read_file(data("models/model-s.source")),
                  R"({"tier":"small","file":")" + c.served_as + R"(","hash":")" + hash + R"("})");
        // Left in place, it could answer a later case that asks for the wrong name.
        m_server.remove(c.served_as);
    }
}

TEST_F(DownloadTest, ThePartialFileIsCreatedForEveryoneToReadBeforeTheUmask) {
    m_server.serve("main-s.gguf", body_of(10));
    // The umask belongs to the whole process: it is set to a known value for the download and put
    // back before an assertion can leave the test.
    const mode_t previous = ::umask(0022);
    auto installed = download(DownloadKind::main(ModelTier::Small));
    ::umask(previous);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    // The installed file is the partial file renamed.
    struct stat info {};
    ASSERT_EQ(::stat(installed->c_str(), &info), 0);
    // 0666 less the mask 0022 is 0644. A file created as 0600 would stay 0600 and fail here.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A disk that fills up in the middle of the body: what was written of the
// partial file is given back, or it would keep the disk full for every later
// save. The file-size limit makes the write fail as a full disk does.
TEST_F(DownloadTest, ADiskThatFillsUpMidwayKeepsNoPartialFile) {
    m_server.serve("main-s.gguf", body_of(200'000));
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default this signal ends the process. Ignored, it lets the write that passes the limit
    // fail with an error the download can report.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered, to half of the body. The hard limit stays, so the old value
    // can be restored without privileges.
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = download(DownloadKind::main(ModelTier::Small));
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and handler are both back before the first assertion, so a failure here cannot affect
    // the files of later tests.
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(result.has_value());
    const auto partial = data("models/model-s.gguf.part");
    EXPECT_EQ(result.error(), "write(" + partial.string() + "): File too large");
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_FALSE(std::filesystem::exists(data("models/model-s.gguf")));
}

TEST_F(DownloadTest, ProgressIsAnnouncedEveryEightMebibytesAndAtTheEnd) {
    constexpr std::uint64_t kStep = 8 * 1024 * 1024;
    struct Case {
        const char* name;
        std::size_t size;
        Mode mode;
        std::size_t values;  // after the zeros
    };
    // The steps end at 8,388,608 and 16,777,216 bytes, which gives two values for 20,000,000. A
    // declared length adds a last one at the end, the third. Without it the end is not announced,
    // and 3,000,000 declared bytes give the last value alone.
    const std::vector<Case> cases = {
        {"20,000,000 bytes declared", 20'000'000, Mode::Normal, 3},
        {"20,000,000 bytes undeclared", 20'000'000, Mode::NoLength, 2},
        {"smaller than a step", 3'000'000, Mode::Normal, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        // A new shell for each case, so that statuses of the case before are not counted. The
        // state and the server address belong to the shell's application and have to be registered
        // again.
        m_shell = std::make_unique<runtime::HeadlessShell>(
            testing::model_test_config(), runtime::HeadlessPlaces{data_dir(), resource_dir(), executable_dir()},
            app::dispatch_command);
        app().manage(std::make_shared<app_state::AppState>());
        app::register_model_server(app(), m_server.base_url());
        m_server.serve("main-s.gguf", body_of(c.size), {c.mode});

        auto result = download(DownloadKind::main(ModelTier::Small));
        ASSERT_TRUE(result.has_value()) << result.error();
        auto values = progress_after_zeros();
        ASSERT_EQ(values.size(), c.values);
        // An undeclared length is announced as a total of 0, and the percentage then stays 0
        // instead of being divided by it.
        const std::uint64_t total = c.mode == Mode::Normal ? c.size : 0;
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto& value = values[i];
            std::uint64_t downloaded = value["downloaded"];
            EXPECT_EQ(value["state"], "downloading");
            EXPECT_EQ(value["total"], total);
            // Rounded down: 8,388,608 of 20,000,000 is 41.
            EXPECT_EQ(value["percent"], total == 0 ? 0 : downloaded * 100 / total) << i;
            // The last value may follow after less than a step, here some 3.2 million bytes, so
            // the step check below does not apply to it.
            const bool final_value = total != 0 && i + 1 == values.size();
            if (final_value) {
                EXPECT_EQ(downloaded, c.size);
                EXPECT_EQ(value["percent"], 100);
            } else {
                // Each value comes with the first block that completes a step.
                EXPECT_GE(downloaded - last, kStep) << i;
                // The distance is measured from the value before, not from multiples of the step,
                // and may exceed the step by less than 64 KiB.
                EXPECT_LT(downloaded - last, kStep + 65536) << i;
            }
            last = downloaded;
        }
    }
}

TEST_F(DownloadTest, TheEmbeddingModelHasItsOwnWordingAndNoStatus) {
    const std::string body = body_of(1000);
    const std::string wrong_hash = testing::sha256_hex("other");
    serve_manifest({{"embed", "e5-small.gguf"}, {"embed-h", wrong_hash}});
    m_server.serve("e5-small.gguf", body);
    auto mismatched = download(DownloadKind::embed());
    ASSERT_FALSE(mismatched.has_value());
    EXPECT_EQ(mismatched.error(), "контрольная сумма embed-модели не сошлась (ожидался " + wrong_hash + ", получен " +
                                      testing::sha256_hex(body) + ")");

    // The manifest still carries the wrong hash, yet the error speaks of the missing bytes: the
    // length is checked before the hash.
    m_server.serve("e5-small.gguf", body, {Mode::EndEarly, 400});
    auto cut = download(DownloadKind::embed());
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), "загрузка embed-модели оборвалась: 400 из 1000 байт");
    EXPECT_FALSE(std::filesystem::exists(data("models/embed.gguf.part")));

    // The right hash replaces the wrong one, and serving the name again replaces the answer that
    // ended early.
    serve_manifest({{"embed", "e5-small.gguf"}, {"embed-h", testing::sha256_hex(body)}});
    m_server.serve("e5-small.gguf", body);
    auto installed = download(DownloadKind::embed());
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, data("models/embed.gguf"));
    // Covers all three downloads: neither the two failures nor the success announced a status.
    EXPECT_TRUE(status_events().empty());
    EXPECT_FALSE(std::filesystem::exists(data("models/model-s.source")));
}

}  // namespace
}  // namespace quillon::models
