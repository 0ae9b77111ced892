// import_model_file through the dispatcher: the dialog's answer (given by
// the test in place of a person), the checks, the installation, the reload,
// and an answer written by the model the person brought.

#include "app/model_import_command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/local_model.h"
#include "runtime/file_dialogs.h"
#include "support/model_app.h"

namespace quillon::app {
namespace {

// Stands in for the person at the file dialog: choose_open_file returns answer, where nullopt is a
// cancel, and notes the file pattern it was asked with. An import picks one existing file, so the
// save dialog and the one for several files fail the test when called.
class ChosenFile : public runtime::FileDialogs {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<std::string> patterns;
    std::optional<std::filesystem::path> choose_save_location(const std::string&) override {
        ADD_FAILURE() << "no file is saved here";
        return std::nullopt;
    }
    std::vector<std::filesystem::path> choose_open_files(const std::string&, const std::string&,
                                                         const std::vector<std::string>&) override {
        ADD_FAILURE() << "a model is one file";
        return {};
    }
    std::optional<std::filesystem::path> choose_open_file(const std::string&, const std::string&,
                                                          const std::string& pattern) override {
        patterns.push_back(pattern);
        return answer;
    }
};

class ModelImportCommand : public testing::ModelAppTest {
protected:
    // The answer's fields; the method is the file system's: a clone where it
    // makes one, else a copy, never a second name of the person's file.
    static void expect_imported(const std::string& payload, const std::string& without_method) {
        // ordered_json keeps the keys in the order they were sent, so after the method is taken
        // out the rest can be compared as text. The default json type would sort them and hide a
        // changed order.
        auto answer = nlohmann::ordered_json::parse(payload);
        // A missing method reads as an empty string and fails the next check, where a direct
        // lookup could throw.
        const std::string method = answer.value("method", "");
        EXPECT_TRUE(method == "reflink" || method == "copy") << payload;
        answer.erase("method");
        EXPECT_EQ(answer.dump(), without_method);
    }

    void SetUp() override {
        testing::ModelAppTest::SetUp();
        ASSERT_TRUE(app().manage<runtime::FileDialogs>(m_dialogs));
        // The tests count on small being the tier in use: replacing its model leads to a reload,
        // installing the medium one does not.
        testing::write_file(data("settings.json"), R"({"modelTier":"small"})");
    }

    // A model that answers every question with text, then ends.
    std::filesystem::path scripted_model(const std::string& name, char first, char second,
                                         testing::TinyChatMarkers markers = testing::TinyChatMarkers::ChatMl) {
        testing::TinyModelOptions options;
        options.script = {{'\n', first}, {first, second}, {second, testing::kTinyImEnd}};
        options.markers = markers;
        const auto path = m_root.path() / "chosen" / name;
        std::filesystem::create_directories(path.parent_path());
        auto written = testing::write_tiny_chat_model(path, options);
        EXPECT_TRUE(written.has_value()) << written.error();
        return path;
    }

    // Asks the generate command one question and returns the text, which shows which model is
    // loaded. maxTokens 8 leaves room to spare, so a two-character answer ends at the model's end
    // token and not at the limit.
    std::string answer_text() {
        const nlohmann::json args = {{"messages", {{{"role", "user"}, {"content", "Как вернуть товар?"}}}},
                                     {"maxTokens", 8}};
        auto answer = m_shell->invoke("generate", args);
        EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Success) << answer.payload;
        // The EXPECT above does not stop the function, so an error payload, which is plain text
        // and not JSON, must be kept away from the parser.
        return answer.kind == runtime::CommandAnswer::Kind::Success ? nlohmann::json::parse(answer.payload).get<std::string>()
                                                                   : std::string();
    }

    // Without arguments the call names no tier; the first test shows that it then lands on small.
    runtime::CommandAnswer import(nlohmann::json args = nlohmann::json::object()) {
        return m_shell->invoke("import_model_file", std::move(args));
    }

    // Shared with the app, so a test sets answer here and the next import sees it.
    std::shared_ptr<ChosenFile> m_dialogs = std::make_shared<ChosenFile>();
};

TEST_F(ModelImportCommand, AChosenModelReplacesTheLoadedOneAndAnswers) {
    // The server's model, installed and answering "AB".
    const auto server = scripted_model("main-s.gguf", 'A', 'B');
    std::filesystem::create_directories(data("models"));
    std::filesystem::copy_file(server, data("models/model-s.gguf"));
    models::write_model_source(data("models/model-s.source"), models::ModelTier::Small, "main-s.gguf", "aa");
    // Asking a question first makes sure that the server's model is really loaded, so the import
    // has something to replace in memory and not just on disk.
    EXPECT_EQ(answer_text(), "AB");

    const auto own = scripted_model("Своя модель.gguf", 'O', 'K');
    // Read before the import, to show later that the installed file equals the one the person
    // chose.
    const std::string bytes = testing::read_file(own);
    m_dialogs->answer = own;
    // Loading the first model already produced status events; they are counted here and skipped
    // below.
    const std::size_t statuses_before = status_events().size();
    auto imported = import();
    ASSERT_EQ(imported.kind, runtime::CommandAnswer::Kind::Success) << imported.payload;
    expect_imported(imported.payload,
                    R"({"tier":"small","name":"Своя модель.gguf","warning":null,"reloading":true})");
    EXPECT_EQ(m_dialogs->patterns, (std::vector<std::string>{"*.gguf"}));
    // The import answers while the reload is still going on, as "reloading":true says. Without
    // this wait the list of states could end before "ready".
    ASSERT_TRUE(wait_for_outcomes(1));
    const auto states = status_states();
    // Takes the states added since the count. The cast is there because iterator offsets are
    // signed while size() is not.
    EXPECT_EQ(std::vector<std::string>(states.begin() + static_cast<std::ptrdiff_t>(statuses_before), states.end()),
              (std::vector<std::string>{"loading", "loading", "ready"}))
        << "the import reports loading, the load task loads and is ready";
    EXPECT_EQ(answer_text(), "OK") << "the person's model answers now";

    EXPECT_EQ(testing::read_file(data("models/model-s.gguf")), bytes);
    // The hash is computed from the file's own bytes, and "origin":"own" marks a model that the
    // person brought. The old record for main-s.gguf must be gone.
    EXPECT_EQ(testing::read_file(data("models/model-s.source")),
              R"({"tier":"small","file":"Своя модель.gguf","hash":")" + testing::sha256_hex(bytes) +
                  R"(","origin":"own"})");
    auto progress = events_named("model-import-progress");
    ASSERT_FALSE(progress.empty());
    // The last event has to report the full size as done and 100 percent. How many events come
    // before it is left open, as that may depend on how the file is copied.
    EXPECT_EQ(progress.back().payload_json, R"({"tier":"small","done":)" + std::to_string(bytes.size()) +
                                                R"(,"total":)" + std::to_string(bytes.size()) + R"(,"percent":100})");
    // The page learns of the person's model through this state: the small tier now carries the
    // file's name, while the untouched medium tier stays null.
    auto state = nlohmann::json::parse(invoke("get_model_tier_state").payload);
    EXPECT_EQ(state["smallOwnFile"], "Своя модель.gguf");
    EXPECT_TRUE(state["mediumOwnFile"].is_null());
}

TEST_F(ModelImportCommand, TheOtherTierIsInstalledWithoutTouchingTheModelInUse) {
    const auto own = scripted_model("medium-own.gguf", 'M', 'D');
    m_dialogs->answer = own;
    // The tier in the arguments goes before the one in the settings, which is still small.
    auto imported = import({{"tier", "medium"}});
    ASSERT_EQ(imported.kind, runtime::CommandAnswer::Kind::Success) << imported.payload;
    expect_imported(imported.payload, R"({"tier":"medium","name":"medium-own.gguf","warning":null,"reloading":false})");
    // This test never asks for an answer, so no model was loaded earlier and the list must be
    // empty as a whole, with no count to subtract.
    EXPECT_TRUE(status_events().empty()) << "the small model in use was not reloaded";
    EXPECT_EQ(testing::read_file(data("models/model-m.gguf")), testing::read_file(own));
    // The medium model goes to model-m.gguf, and nothing may be written under the small tier's
    // name.
    EXPECT_FALSE(std::filesystem::exists(data("models/model-s.gguf")));
    auto state = nlohmann::json::parse(invoke("get_model_tier_state").payload);
    EXPECT_EQ(state["mediumOwnFile"], "medium-own.gguf");
    EXPECT_TRUE(state["smallOwnFile"].is_null());
}

TEST_F(ModelImportCommand, ARefusedFileOrACancelLeavesTheInstalledModelAnswering) {
    const auto server = scripted_model("main-s.gguf", 'A', 'B');
    std::filesystem::create_directories(data("models"));
    std::filesystem::copy_file(server, data("models/model-s.gguf"));
    // Kept as a string so that each case can check that the record is unchanged to the byte.
    const std::string record = R"({"tier":"small","file":"main-s.gguf","hash":"aa"})";
    testing::write_file(data("models/model-s.source"), record);
    EXPECT_EQ(answer_text(), "AB");

    // The name ends in .gguf but the content is a letter, so the refusal has to come from reading
    // the file and not from its extension.
    testing::write_file(m_root.path() / "chosen/letter.gguf", "Уважаемый продавец!");
    struct Case {
        std::string name;
        std::optional<std::filesystem::path> chosen;
        nlohmann::json args;
        runtime::CommandAnswer::Kind kind;
        std::string payload;
    };
    // A cancel counts as a success with null; the other three are errors with their full text.
    // Each of these has one thing wrong: the unknown tier comes with a good ChatML model, so the
    // tier alone can be the reason for the refusal.
    const std::vector<Case> cases = {
        {"a cancel", std::nullopt, nlohmann::json::object(), runtime::CommandAnswer::Kind::Success, "null"},
        {"not GGUF", m_root.path() / "chosen/letter.gguf", nlohmann::json::object(), runtime::CommandAnswer::Kind::Error,
         "«letter.gguf» — не файл GGUF: в его начале нет подписи GGUF"},
        {"not ChatML", scripted_model("other.gguf", 'X', 'Y', testing::TinyChatMarkers::Other),
         nlohmann::json::object(), runtime::CommandAnswer::Kind::Error,
         "«other.gguf» — не чат-модель в формате ChatML: в её словаре нет токенов <|im_start|> и <|im_end|>"},
        {"an unknown tier", scripted_model("good.gguf", 'G', 'D'), {{"tier", "large"}},
         runtime::CommandAnswer::Kind::Error,
         R"(invalid args `tier` for command `import_model_file`: expected "small" or "medium")"},
    };
    const std::string installed = testing::read_file(data("models/model-s.gguf"));
    for (const auto& c : cases) {
        m_dialogs->answer = c.chosen;
        auto answer = import(c.args);
        EXPECT_EQ(answer.kind, c.kind) << c.name << ": " << answer.payload;
        EXPECT_EQ(answer.payload, c.payload) << c.name;
        // After each case the model and its record must be what they were, and no half-copied
        // .part file may remain.
        EXPECT_EQ(testing::read_file(data("models/model-s.gguf")), installed) << c.name;
        EXPECT_EQ(testing::read_file(data("models/model-s.source")), record) << c.name;
        EXPECT_FALSE(std::filesystem::exists(data("models/model-s.gguf.part"))) << c.name;
    }
    // The files alone would not show a model that was unloaded for an import that then failed, so
    // the loaded one is asked again.
    EXPECT_EQ(answer_text(), "AB") << "the loaded model stayed";
}

}  // namespace
}  // namespace quillon::app
