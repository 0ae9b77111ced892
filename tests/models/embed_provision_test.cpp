/*
 * Runs provision_embed_model against a loopback server and a fresh engine, for a download, a model
 * already on disk and three failing set-ups. What a test puts in the data directory or on the
 * server decides the path taken. The outcome is read from the engine, the server's request counts
 * and the status events, which must stay empty after a download and after a failure.
 */
#include "models/embed_provision.h"

#include <gtest/gtest.h>

#include "support/model_app.h"

namespace quillon::models {
namespace {

// The embedding task against a loopback model server, loading into an engine
// of the test's own.
class EmbedProvisionTest : public testing::ModelAppTest {
protected:
    void serve_embed_model(const std::string& bytes) {
        // The hash is taken from the very bytes served, so the checksum matches; the last failing
        // case publishes the hash of other bytes instead.
        serve_manifest({{"embed", "e5-small.gguf"}, {"embed-h", testing::sha256_hex(bytes)}});
        m_server.serve("e5-small.gguf", bytes);
    }
    void expect_loaded_with_cache_beside(const rag::EmbeddingEngine& engine) {
        ASSERT_TRUE(engine.embedding_model_loaded());
        EXPECT_EQ(engine.embedding_dimension(), 64u);
        const auto location = engine.vector_cache_location();
        ASSERT_TRUE(location.has_value());
        EXPECT_EQ(location->path, data("models/embed-vectors.cache"));
        // Compares with the file on disk, so the model must still be in place when this is called.
        EXPECT_EQ(location->model_file_size, std::filesystem::file_size(data("models/embed.gguf")));
    }
};

TEST_F(EmbedProvisionTest, DownloadsAMissingModelThenLoadsIt) {
    serve_embed_model(tiny_model_bytes(3));
    rag::EmbeddingEngine engine;
    provision_embed_model(services(), engine);
    expect_loaded_with_cache_beside(engine);
    EXPECT_EQ(m_server.request_count("e5-small.gguf"), 1u);
    EXPECT_TRUE(status_events().empty());
}

TEST_F(EmbedProvisionTest, AFileInPlaceIsLoadedWithoutAskingTheServer) {
    testing::write_file(data("models/embed.gguf"), tiny_model_bytes(3));
    rag::EmbeddingEngine engine;
    provision_embed_model(services(), engine);
    expect_loaded_with_cache_beside(engine);
    EXPECT_TRUE(m_server.requests().empty());

    // A second run of the task finds the model loaded and does nothing.
    std::filesystem::remove(data("models/embed.gguf"));
    // With the file gone and no manifest served, another attempt to load would show up as a server
    // request.
    provision_embed_model(services(), engine);
    EXPECT_TRUE(engine.embedding_model_loaded());
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(EmbedProvisionTest, FailuresAreDroppedAndLeaveTheEngineEmpty) {
    const struct {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"no manifest and no file", [] {}},
        {"a file that is not a model",
         [this] {
             serve_manifest({{"embed", "e5-small.gguf"}});
             m_server.serve("e5-small.gguf", "not a gguf file");
         }},
        {"a checksum that does not match",
         [this] {
             serve_manifest({{"embed", "e5-small.gguf"}, {"embed-h", testing::sha256_hex("other")}});
             m_server.serve("e5-small.gguf", tiny_model_bytes(3));
         }},
    };
    for (const auto& c : cases) {
        // The cases share one data directory and one server. What a case serves stays there, so
        // the case without a manifest has to come first.
        std::filesystem::remove(data("models/embed.gguf"));
        c.arrange();
        rag::EmbeddingEngine engine;
        provision_embed_model(services(), engine);
        EXPECT_FALSE(engine.embedding_model_loaded()) << c.what;
        EXPECT_TRUE(status_events().empty()) << c.what;
    }
}

}  // namespace
}  // namespace quillon::models
