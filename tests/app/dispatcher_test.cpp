/*
 * Drives the command dispatcher through a headless shell and checks the answers to its commands,
 * by kind and payload. Calls go in by command name with JSON arguments, and the tests then look at
 * what a call left behind, such as files under m_dir, events collected by the shell or the cancel
 * flag in AppState. The fixture-based tests run with a data directory and managed state; the last
 * two build their own shell to do without one or both.
 */
#include "app/dispatcher.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "app/test_shell.h"
#include "app_state/app_state.h"
#include "support/files.h"

namespace quillon::app {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessApp;

class Dispatcher : public HeadlessApp {};

TEST_F(Dispatcher, RoutesByExactCaseSensitiveName) {
    expect_success(invoke("get_model_status"), R"({"state":"loading"})", "get_model_status");
    // Near misses in case, spacing or spelling must not match. The name is echoed untouched, so
    // the empty one gives "command  not found" with two spaces.
    const char* unknown[] = {"Get_model_status", "GET_MODEL_STATUS", "get_model_status ", "getModelStatus", "",
                             "generate_", "Generate"};
    for (const char* name : unknown)
        expect_error(invoke(name), std::string("command ") + name + " not found", std::string("'") + name + "'");
}

TEST_F(Dispatcher, GenerateAnswersArgumentErrorsFromItsTaskWithoutStreaming) {
    // Counting braces from the inside: a key and value pair, the message object, the array around
    // it. With one pair of braces fewer this would be an object and not a list of messages.
    const nlohmann::json question = {{{"role", "user"}, {"content", "Как вернуть товар?"}}};
    struct Case {
        nlohmann::json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"messages", question}, {"maxTokens", -1}},
         "invalid args `maxTokens` for command `generate`: expected an unsigned 32-bit integer"},
        {{{"messages", question}, {"maxTokens", 2.5}},
         "invalid args `maxTokens` for command `generate`: expected an unsigned 32-bit integer"},
        {{{"messages", {{{"role", "user"}}}}, {"maxTokens", 5}},
         "invalid args `messages` for command `generate`: element 0: a message needs the keys \"role\" and \"content\""},
    };
    for (const auto& c : cases) expect_error(invoke("generate", c.args), c.error, c.args.dump());
    // An empty event list passes too: the point is that a refused call sends no token, whatever
    // else the shell may have collected.
    for (const auto& event : m_shell->events()) EXPECT_NE(event.name, "generation-token");
}

TEST_F(Dispatcher, PrepareAnswerTakesGeneratesArgumentsAndWithoutAModelDoesNothing) {
    const nlohmann::json question = {{{"role", "user"}, {"content", "Как вернуть товар?"}}};
    // The error names prepare_answer and not generate, though the keys are the same. It comes back
    // with no model loaded, so a bad argument is reported even where a good one would lead to no
    // work.
    expect_error(invoke("prepare_answer", {{"messages", question}, {"maxTokens", -1}}),
                 "invalid args `maxTokens` for command `prepare_answer`: expected an unsigned 32-bit integer",
                 "a bad argument");
    // No model is loaded: nothing is loaded for it, and the page hears nothing.
    expect_success(invoke("prepare_answer", {{"messages", question}, {"maxTokens", 8}}), "null", "a preparation");
    // Covers both calls above, the refused one included.
    EXPECT_TRUE(m_shell->events().empty());
}

TEST_F(Dispatcher, RecordsRoundTripThroughTheCommands) {
    struct Record {
        const char* load;
        const char* save;
        const char* file;
    };
    const Record records[] = {{"load_settings", "save_settings", "settings.json"},
                              {"load_profile", "save_profile", "profile.json"},
                              {"load_conversations", "save_conversations", "conversations.json"}};
    // The line breaks, the key z standing before a and the two trailing spaces would be lost if
    // the text were parsed and written again, as nlohmann::json sorts its keys. An equal file
    // therefore proves that the text is stored byte for byte.
    const std::string stored = "[\n {\"title\": \"Возврат телефона\", \"z\": 1, \"a\": 2}\n]  ";
    for (const auto& r : records) {
        // A record that was never saved loads as an empty string, not as an error.
        expect_success(invoke(r.load), R"("")", std::string(r.load) + " before any save");
        expect_success(invoke(r.save, {{"data", stored}}), "null", r.save);
        EXPECT_EQ(quillon::testing::read_file(m_dir / r.file), stored) << r.file;
        EXPECT_FALSE(fs::exists(m_dir / (std::string(r.file) + ".tmp"))) << r.file;
        // The answer carries the file's text as one JSON string, not as the array written inside
        // it, so the expected payload is the quoted and escaped form of stored.
        expect_success(invoke(r.load), nlohmann::json(stored).dump(), r.load);
        expect_success(invoke(r.save, {{"data", "not json {"}}), "null", std::string(r.save) + " of non-JSON");
        expect_success(invoke(r.load), R"("not json {")", std::string(r.load) + " of non-JSON");
    }
}

TEST_F(Dispatcher, SaveChecksItsArgumentBeforeTouchingTheDisk) {
    expect_error(invoke("save_settings"), "invalid args `data` for command `save_settings`: missing required key",
                 "missing data");
    expect_error(invoke("save_profile", {{"data", {{"fullName", "x"}}}}),
                 "invalid args `data` for command `save_profile`: expected a string", "object data");
    expect_error(invoke("save_conversations", {{"data", nullptr}}),
                 "invalid args `data` for command `save_conversations`: expected a string", "null data");
    // Neither a record nor a temporary file may appear, so the argument has to be refused before
    // the first write.
    EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

TEST_F(Dispatcher, FileErrorsComeBackAsTheirTexts) {
    // A folder in the file's place makes both directions fail: reading it, and renaming a file
    // over it. The rename text also shows the order of a save: settings.json.tmp comes first and
    // is then moved onto settings.json.
    fs::create_directory(m_dir / "settings.json");
    expect_error(invoke("load_settings"), "read(" + (m_dir / "settings.json").string() + "): Is a directory",
                 "load of a directory");
    expect_error(invoke("save_settings", {{"data", "{}"}}),
                 "rename(" + (m_dir / "settings.json.tmp").string() + " -> " + (m_dir / "settings.json").string() +
                     "): Is a directory",
                 "save onto a directory");
    // The byte 0xff occurs nowhere in valid UTF-8. A JSON answer could not carry it as text, so
    // the load has to end in an error.
    quillon::testing::write_file(m_dir / "conversations.json", "[\"\xff\"]");
    expect_error(invoke("load_conversations"),
                 "read(" + (m_dir / "conversations.json").string() + "): stream did not contain valid UTF-8",
                 "invalid UTF-8");
}

TEST_F(Dispatcher, CancelGenerationSetsTheFlagAndAnswersNull) {
    auto& state = m_shell->app().state<app_state::AppState>();
    EXPECT_FALSE(state.cancel_requested());
    expect_success(invoke("cancel_generation"), "null", "first cancel");
    EXPECT_TRUE(state.cancel_requested());
    // A second cancel must leave the flag set: the command sets it and does not toggle it.
    expect_success(invoke("cancel_generation"), "null", "second cancel");
    EXPECT_TRUE(state.cancel_requested());
}

TEST(DispatcherWithoutDataDirectory, RecordCommandsReportTheResolveError) {
    runtime::HeadlessShell shell(testing::test_config(), runtime::HeadlessPlaces{}, dispatch_command);
    // With AppState managed, an error about missing state is ruled out, and the unresolved
    // directory is left as the cause of the failure.
    ASSERT_TRUE(shell.app().manage(std::make_shared<app_state::AppState>()));
    const std::string error = "cannot resolve AppLocalData path: no home directory found for the current user";
    for (const char* load : {"load_settings", "load_profile", "load_conversations"}) {
        auto answer = shell.invoke(load);
        EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Error) << load;
        EXPECT_EQ(answer.payload, error) << load;
    }
    for (const char* save : {"save_settings", "save_profile", "save_conversations"}) {
        // The argument is a valid string, so the error cannot come from decoding it.
        auto answer = shell.invoke(save, {{"data", "{}"}});
        EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Error) << save;
        EXPECT_EQ(answer.payload, error) << save;
    }
}

TEST(DispatcherBeforeSetup, AMissingStateIsAnErrorAnswerNotACrash) {
    runtime::HeadlessShell shell(testing::test_config(), runtime::HeadlessPlaces{}, dispatch_command);
    auto answer = shell.invoke("get_model_status");
    EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Error);
    // Just the start of the text is compared; what follows the prefix may change without breaking
    // the test.
    EXPECT_TRUE(answer.payload.starts_with("command get_model_status failed: state not managed")) << answer.payload;

    // generate's task ends abnormally instead, and says so.
    const nlohmann::json args = {{"messages", nlohmann::json::array()}, {"maxTokens", 1}};
    auto generated = shell.invoke("generate", args);
    EXPECT_EQ(generated.kind, runtime::CommandAnswer::Kind::Error);
    EXPECT_TRUE(generated.payload.starts_with("join error: state not managed")) << generated.payload;
}

}  // namespace
}  // namespace quillon::app
