/*
 * Checks how the server's manifest is parsed, how its fields become remote file names and expected
 * hashes, and how it is fetched. The first two tests work on values alone, while the last one puts
 * different answers on the loopback server and fetches after each. A fetch that fails gives an
 * empty optional, which the name lookup accepts and answers with a built-in name.
 */
#include "models/model_manifest.h"

#include <gtest/gtest.h>

#include "support/model_app.h"

namespace quillon::models {
namespace {

TEST(ModelManifest, ParsesObjectsAndArraysAndRejectsTheRest) {
    struct Case {
        std::string text;
        std::optional<ModelManifest> expected;
    };
    const ModelManifest none{};
    // An empty object is a valid manifest with no fields set, which is not the same as nullopt.
    // Null counts as absent. The array form needs exactly six values, in the order small, medium,
    // small-h, medium-h, embed, embed-h, so two or seven are refused.
    const std::vector<Case> cases = {
        {"{}", none},
        {R"({"small":null,"medium":null,"small-h":null,"medium-h":null,"embed":null,"embed-h":null})", none},
        {R"({"small":"a.gguf","small-h":"AB","embed":"e.gguf","other":{"x":[1]}})",
         ModelManifest{"a.gguf", std::nullopt, "AB", std::nullopt, "e.gguf", std::nullopt}},
        {R"(["a.gguf","b.gguf","ha","hb","e.gguf","he"])", ModelManifest{"a.gguf", "b.gguf", "ha", "hb", "e.gguf", "he"}},
        {R"(["a.gguf",null,null,null,null,null])", ModelManifest{"a.gguf", {}, {}, {}, {}, {}}},
        {R"(["a.gguf","b.gguf"])", std::nullopt},
        {R"(["a","b","c","d","e","f","g"])", std::nullopt},
        {R"({"embed":5})", std::nullopt},
        {R"({"small":"a.gguf","small":"b.gguf"})", std::nullopt},
        {"  {\"medium\":\"m.gguf\"}\n", ModelManifest{std::nullopt, "m.gguf", {}, {}, {}, {}}},
        {R"({"medium":"m.gguf"} {})", std::nullopt},
        {"not json", std::nullopt},
        {R"("small")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_model_manifest(c.text), c.expected) << c.text;
}

TEST(ModelManifest, RemoteFileNamesAreCheckedBeforeUse) {
    struct Case {
        std::string name;
        bool valid;
    };
    // A name needs at least one character before a lower-case .gguf; slashes, spaces, percent and
    // question marks and non-ASCII letters are refused.
    const std::vector<Case> cases = {
        {".gguf", false},        {"a.gguf", true},          {"Qwen2.5-7B_q4.gguf", true}, {"a.GGUF", false},
        {"dir/a.gguf", false},   {"a b.gguf", false},       {"модель.gguf", false},       {"a.gguf?x=1", false},
        {"..%2fa.gguf", false},  {"a.bin", false},          {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_remote_file_name(c.name), c.valid) << c.name;

    // "dir/x.gguf" is not a valid name, so small falls back to main-s.gguf just as if it were
    // absent. The empty small hash is passed on as a present value, while the missing medium hash
    // gives nullopt.
    const std::optional<ModelManifest> manifest = ModelManifest{"dir/x.gguf", "m.gguf", "", {}, {}, "EH"};
    EXPECT_EQ(remote_name_for(manifest, ModelTier::Small), "main-s.gguf");
    EXPECT_EQ(remote_name_for(manifest, ModelTier::Medium), "m.gguf");
    EXPECT_EQ(remote_name_for(std::nullopt, ModelTier::Medium), "main-m.gguf");
    EXPECT_EQ(embed_remote_name(manifest), "embed.gguf");
    EXPECT_EQ(expected_hash_for(manifest, ModelTier::Small), std::optional<std::string>(""));
    EXPECT_EQ(expected_hash_for(manifest, ModelTier::Medium), std::nullopt);
    EXPECT_EQ(embed_expected_hash(manifest), std::optional<std::string>("EH"));
}

class ManifestFetchTest : public testing::ModelAppTest {};

TEST_F(ManifestFetchTest, IsFetchedBelowTheBaseAddressAndEveryFailureMeansNone) {
    EXPECT_EQ(fetch_model_manifest(services().server_address), std::nullopt) << "404";
    m_server.serve("model-manifest.json", R"({"small":"s.gguf","small-h":"ab"})");
    EXPECT_EQ(fetch_model_manifest(services().server_address), (ModelManifest{"s.gguf", {}, "ab", {}, {}, {}}));
    // The body would parse as a manifest, so the status alone has to cause the refusal.
    m_server.serve("model-manifest.json", "{}", {testing::ServeBehaviour::Mode::Status, 0, 500});
    EXPECT_EQ(fetch_model_manifest(services().server_address), std::nullopt) << "500";
    m_server.serve("model-manifest.json", R"({"embed":1,"small":"s.gguf"})");
    EXPECT_EQ(fetch_model_manifest(services().server_address), std::nullopt) << "a wrong type";
    // 2 << 20 is 2,097,152 spaces before a valid "{}". Leading white space is accepted by the
    // parser, so only the size can refuse this one.
    m_server.serve("model-manifest.json", std::string(2 << 20, ' ') + "{}");
    EXPECT_EQ(fetch_model_manifest(services().server_address), std::nullopt) << "too large to be a manifest";
    // Five fetches make five requests, counting the 404: nothing is cached between calls and a
    // failure is not retried.
    EXPECT_EQ(m_server.request_count("model-manifest.json"), 5u);
}

}  // namespace
}  // namespace quillon::models
