#include "rag/embedding_engine.h"

#include <gtest/gtest.h>

#include "rag/embedding_fixture.h"
#include "support/files.h"

namespace quillon::rag {
namespace {

using EmbeddingEngineTest = testing::EmbeddingTest;

TEST_F(EmbeddingEngineTest, AnEmptySlotEmbedsNothing) {
    EmbeddingEngine engine;
    EXPECT_FALSE(engine.embedding_model_loaded());
    EXPECT_EQ(engine.embedding_dimension(), 0u);
    EXPECT_FALSE(engine.embed_text("вычет за лечение", EmbedKind::query).has_value());
    EXPECT_FALSE(engine.vector_cache_location().has_value());
}

TEST_F(EmbeddingEngineTest, VectorsHaveTheModelsWidthAndUnitLength) {
    EmbeddingEngine engine;
    load(engine, 64);
    ASSERT_TRUE(engine.embedding_model_loaded());
    EXPECT_EQ(engine.embedding_dimension(), 64u);

    for (const char* text : {"Как вернуть сломанный телефон?", "", "x"}) {
        for (EmbedKind kind : {EmbedKind::query, EmbedKind::passage}) {
            auto vector = engine.embed_text(text, kind);
            ASSERT_TRUE(vector.has_value()) << text;  // the prefix alone has tokens
            EXPECT_EQ(vector->size(), 64u);
            EXPECT_NEAR(norm(*vector), 1.0, 1e-5) << text;
        }
    }
    // The same text, embedded twice, gives the same vector; the prefix makes
    // a question and a passage differ.
    EXPECT_EQ(engine.embed_text("вычет", EmbedKind::query), engine.embed_text("вычет", EmbedKind::query));
    EXPECT_NE(engine.embed_text("вычет", EmbedKind::query), engine.embed_text("вычет", EmbedKind::passage));
}

TEST_F(EmbeddingEngineTest, TokensBeyondTheFirst512AreDropped) {
    EmbeddingEngine engine;
    load(engine);
    // The vocabulary has one token per byte, and "passage: " is nine of them.
    std::string text;
    for (int i = 0; i < 700; ++i) text += static_cast<char>('a' + i % 26);
    const std::string first_tokens = text.substr(0, kMaxEmbedTokens - 9);
    const auto whole = engine.embed_text(text, EmbedKind::passage);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole, engine.embed_text(first_tokens, EmbedKind::passage));
    EXPECT_NE(whole, engine.embed_text(first_tokens.substr(0, first_tokens.size() - 1), EmbedKind::passage));
}

TEST_F(EmbeddingEngineTest, TheFirstLoadedModelStaysAndTheCacheLocationFollowsTheLatestFile) {
    EmbeddingEngine engine;
    load(engine, 64, "first.gguf");
    const auto first_size = std::filesystem::file_size(m_dir / "first.gguf");
    ASSERT_TRUE(engine.vector_cache_location().has_value());
    EXPECT_EQ(engine.vector_cache_location()->path, cache_path());
    EXPECT_EQ(engine.vector_cache_location()->model_file_size, first_size);

    const auto second = model_file("second.gguf", 32);
    ASSERT_TRUE(engine.load_embedding_model(second, cache_path()).has_value());
    EXPECT_EQ(engine.embedding_dimension(), 64u);
    EXPECT_EQ(engine.embed_text("x", EmbedKind::query)->size(), 64u);
    EXPECT_EQ(engine.vector_cache_location()->model_file_size, std::filesystem::file_size(second));
    EXPECT_NE(std::filesystem::file_size(second), first_size);
}

TEST_F(EmbeddingEngineTest, AMissingOrInvalidFileLeavesTheSlotEmpty) {
    const auto invalid = m_dir / "invalid.gguf";
    quillon::testing::write_file(invalid, "GGUF but not really a model");
    for (const auto& path : {m_dir / "missing.gguf", invalid}) {
        EmbeddingEngine engine;
        const auto loaded = engine.load_embedding_model(path, cache_path());
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error(), "load embed model (" + path.string() + "): null result from llama cpp");
        EXPECT_FALSE(engine.embedding_model_loaded());
        EXPECT_FALSE(engine.embed_text("x", EmbedKind::query).has_value());
        // A file whose size can be read ties the cache to it, even when it
        // does not load.
        EXPECT_EQ(engine.vector_cache_location().has_value(), path == invalid);
    }
}

TEST_F(EmbeddingEngineTest, NoCacheLocationWhenTheDataDirectoryCannotBeResolved) {
    EmbeddingEngine engine;
    const auto model = model_file("embed.gguf");
    ASSERT_TRUE(engine.load_embedding_model(model, make_error("cannot resolve AppLocalData path: no home")).has_value());
    EXPECT_TRUE(engine.embedding_model_loaded());
    EXPECT_FALSE(engine.vector_cache_location().has_value());
}

}  // namespace
}  // namespace quillon::rag
