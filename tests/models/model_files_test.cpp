/*
 * Pins down where model files are looked for, how the record kept beside a model is parsed and
 * written, and how files named main.* move to names that carry their tier. The lookup and
 * migration tests place files in the application's directories, call the function and compare the
 * path returned or the files that exist afterwards; parsing and naming work on values alone. The
 * record links these parts: the tier it names decides where the migration moves a model, and
 * installed memory decides when it names none that is known.
 */
#include "models/model_files.h"

#include <gtest/gtest.h>

#include "models/local_model.h"
#include "models/model_tier.h"
#include "support/model_app.h"

namespace quillon::models {
namespace {

class ModelFilesTest : public testing::ModelAppTest {
protected:
    // The content is no real model, so these tests hold only as long as the lookup goes by the
    // path and does not open the file.
    void place(const std::filesystem::path& path) { testing::write_file(path, "gguf"); }
};

TEST_F(ModelFilesTest, TheChatModelIsLookedForInFivePlacesInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> present;  // "data:", "res:", "exe:" + relative path
        std::optional<std::string> small;
        std::optional<std::string> medium;
    };
    // A file named for a tier serves that tier alone, while main.gguf beside the executable serves
    // a tier that has nothing better. In the fifth case small therefore gets exe:main.gguf and
    // medium gets res:models/model-m.gguf, although all three files are there for both lookups.
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, std::nullopt, std::nullopt},
        {"main.gguf beside the executable serves both", {"exe:main.gguf"}, "exe:main.gguf", "exe:main.gguf"},
        {"models/main.gguf beside the executable before main.gguf",
         {"exe:main.gguf", "exe:models/main.gguf"}, "exe:models/main.gguf", "exe:models/main.gguf"},
        {"the data directory wins over the resources",
         {"res:models/model-s.gguf", "data:models/model-s.gguf"}, "data:models/model-s.gguf", std::nullopt},
        {"the resources win over the executable's directory",
         {"exe:models/model-m.gguf", "res:models/model-m.gguf", "exe:main.gguf"}, "exe:main.gguf",
         "res:models/model-m.gguf"},
        {"main.gguf in the data directory is not looked at", {"data:models/main.gguf"}, std::nullopt, std::nullopt},
    };
    // Splits at the first colon: "res:models/model-m.gguf" becomes the resource directory and
    // "models/model-m.gguf". A prefix other than data or res counts as the executable's directory.
    auto resolve = [&](const std::string& spec) {
        auto colon = spec.find(':');
        auto place_name = spec.substr(0, colon);
        auto relative = spec.substr(colon + 1);
        auto root = place_name == "data" ? data_dir() : place_name == "res" ? resource_dir() : executable_dir();
        return root / relative;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the previous case would otherwise still be found, and could win over those of
        // this one.
        for (const auto& dir : {data_dir(), resource_dir(), executable_dir()}) std::filesystem::remove_all(dir);
        for (const auto& spec : c.present) place(resolve(spec));
        auto small = locate_model_file(places(), ModelTier::Small);
        auto medium = locate_model_file(places(), ModelTier::Medium);
        EXPECT_EQ(small, c.small ? std::optional(resolve(*c.small)) : std::nullopt);
        EXPECT_EQ(medium, c.medium ? std::optional(resolve(*c.medium)) : std::nullopt);
    }
}

TEST_F(ModelFilesTest, TheEmbeddingModelIsLookedForInThreePlaces) {
    EXPECT_EQ(locate_embed_model_file(places()), std::nullopt);
    place(executable_dir() / "embed.gguf");  // not a place for it
    EXPECT_EQ(locate_embed_model_file(places()), std::nullopt);
    // From here on files are added from the lowest priority to the highest and none is removed, so
    // each new one has to win over those already there.
    place(executable_dir() / "models/embed.gguf");
    EXPECT_EQ(locate_embed_model_file(places()), executable_dir() / "models/embed.gguf");
    place(resource_dir() / "models/embed.gguf");
    EXPECT_EQ(locate_embed_model_file(places()), resource_dir() / "models/embed.gguf");
    place(data("models/embed.gguf"));
    EXPECT_EQ(locate_embed_model_file(places()), data("models/embed.gguf"));
}

TEST(LocalModelRecord, IsReadStrictlyAndWrittenCompact) {
    struct Case {
        std::string text;
        std::optional<LocalModel> expected;
    };
    // Tier and file are required, and a missing hash reads as an empty string. Unknown keys are
    // skipped even with nested values, but a repeated key, a value of the wrong type or text after
    // the record refuses it. The array form takes two or three values by position, so one or four
    // are refused. Surrounding white space is allowed.
    const std::vector<Case> cases = {
        {R"({"tier":"small","file":"main-s.gguf","hash":"ab"})", LocalModel{"small", "main-s.gguf", "ab"}},
        {R"({"tier":"medium","file":"main-m.gguf"})", LocalModel{"medium", "main-m.gguf", ""}},
        {R"({"tier":"small","hash":"ab"})", std::nullopt},
        {R"({"file":"main-s.gguf"})", std::nullopt},
        {R"({"tier":"small","file":"f.gguf","extra":[1,{"a":2}],"hash":"h"})", LocalModel{"small", "f.gguf", "h"}},
        {R"({"tier":"small","file":"a.gguf","file":"b.gguf"})", std::nullopt},
        {R"({"tier":"small","file":7})", std::nullopt},
        {R"(["small","main-s.gguf"])", LocalModel{"small", "main-s.gguf", ""}},
        {R"(["small","main-s.gguf","ab"])", LocalModel{"small", "main-s.gguf", "ab"}},
        {R"(["small"])", std::nullopt},
        {R"(["small","f","h","x"])", std::nullopt},
        {" \n{\"tier\":\"small\",\"file\":\"f\"}\t ", LocalModel{"small", "f", ""}},
        {R"({"tier":"small","file":"f"} x)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_local_model(c.text), c.expected) << c.text;

    // The text has no spaces and a fixed key order. The origin is left empty here, and then its
    // key is not written at all.
    EXPECT_EQ(to_json(LocalModel{"medium", "main-m.gguf", "00ff"}),
              R"({"tier":"medium","file":"main-m.gguf","hash":"00ff"})");
}

TEST_F(ModelFilesTest, WritingARecordReplacesItInPlaceAndDropsUnknownKeys) {
    // The old record is longer than the new one, so writing over it without cutting it to length
    // would leave a tail that the comparison of the whole text catches.
    testing::write_file(data("models/model-s.source"),
                        R"({"tier":"small","file":"old-name.gguf","hash":"aa","note":"a much longer old record"})");
    write_model_source(data("models/model-s.source"), ModelTier::Small, "main-s.gguf", "bb");
    EXPECT_EQ(testing::read_file(data("models/model-s.source")), R"({"tier":"small","file":"main-s.gguf","hash":"bb"})");
    EXPECT_EQ(read_model_source(places().data_dir, ModelTier::Small), (LocalModel{"small", "main-s.gguf", "bb"}));
    // Each tier has its own record, so the small one just written must not answer for medium.
    EXPECT_EQ(read_model_source(places().data_dir, ModelTier::Medium), std::nullopt);
}

TEST_F(ModelFilesTest, TheOlderLayoutMovesToItsTiersPlace) {
    // Worked out with the memory of the machine running the test, so the cases without a usable
    // tier do not depend on how much it has.
    const std::string by_memory = tier_for_memory(installed_memory_bytes()) == ModelTier::Medium ? "m" : "s";
    struct Case {
        const char* name;
        // With nullopt no main.source is written at all, which is a different case from a record
        // that cannot be used.
        std::optional<std::string> legacy_record;
        std::vector<std::string> already_present;
        std::vector<std::string> expected_present;
        std::vector<std::string> expected_absent;
    };
    // Model and record move independently. Without a record no .source file may appear at the new
    // place; a record with the unknown tier "large" still moves, to the tier chosen by memory. In
    // the last case the target model exists, so main.gguf stays where it is while its record moves
    // to model-s.source.
    const std::vector<Case> cases = {
        {"the record names medium", R"({"tier":"medium","file":"x.gguf","hash":"h"})", {},
         {"models/model-m.gguf", "models/model-m.source"}, {"models/main.gguf", "models/main.source"}},
        {"the record names small", R"(["small","x.gguf"])", {}, {"models/model-s.gguf", "models/model-s.source"},
         {"models/main.gguf", "models/main.source"}},
        {"no record: the tier comes from memory", std::nullopt, {}, {"models/model-" + by_memory + ".gguf"},
         {"models/main.gguf", "models/model-" + by_memory + ".source"}},
        {"an unknown tier: the tier comes from memory", R"({"tier":"large","file":"x.gguf"})", {},
         {"models/model-" + by_memory + ".gguf", "models/model-" + by_memory + ".source"}, {"models/main.gguf"}},
        {"the tier's file is there already", R"({"tier":"small","file":"x.gguf"})", {"models/model-s.gguf"},
         {"models/main.gguf", "models/model-s.gguf", "models/model-s.source"}, {"models/main.source"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        testing::write_file(data("models/main.gguf"), "legacy");
        if (c.legacy_record) testing::write_file(data("models/main.source"), *c.legacy_record);
        for (const auto& name : c.already_present) testing::write_file(data(name), "present");
        migrate_legacy_model_files(places().data_dir);
        // Only existence is checked in this loop; the contents are compared once, after it.
        for (const auto& name : c.expected_present) EXPECT_TRUE(std::filesystem::exists(data(name))) << name;
        for (const auto& name : c.expected_absent) EXPECT_FALSE(std::filesystem::exists(data(name))) << name;
    }
    // A moved record keeps its values.
    std::filesystem::remove_all(data_dir());
    testing::write_file(data("models/main.gguf"), "legacy");
    // The unknown key "x" has to survive, so the record is moved as it stands and not parsed and
    // written again, unlike with write_model_source, which drops such keys.
    testing::write_file(data("models/main.source"), R"({"tier":"medium","file":"old.gguf","hash":"abc","x":1})");
    migrate_legacy_model_files(places().data_dir);
    EXPECT_EQ(testing::read_file(data("models/model-m.gguf")), "legacy");
    EXPECT_EQ(testing::read_file(data("models/model-m.source")), R"({"tier":"medium","file":"old.gguf","hash":"abc","x":1})");
}

TEST(ModelFileNames, PartialFilesAddPartToTheExtension) {
    // The suffix is added after .gguf and does not replace it: replacing the extension would give
    // model-s.part. The paths need not exist, since only the name is worked out.
    EXPECT_EQ(partial_path_for("/d/models/model-s.gguf"), std::filesystem::path("/d/models/model-s.gguf.part"));
    EXPECT_EQ(partial_path_for("/d/models/embed.gguf"), std::filesystem::path("/d/models/embed.gguf.part"));
}

}  // namespace
}  // namespace quillon::models
