#pragma once

// Generated tiny models as real embedding models: llama.cpp runs every layer
// and mean-pools the last hidden states, so the vectors are those of a real
// (if meaningless) embedding model.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rag/embedding_engine.h"
#include "support/llama_backend.h"
#include "support/temp_dir.h"
#include "support/tiny_model.h"

namespace quillon::rag::testing {

class EmbeddingTest : public ::testing::Test {
protected:
    void SetUp() override { quillon::testing::ensure_llama_backend(); }

    // Writes a tiny model of the given width and returns its path.
    std::filesystem::path model_file(const std::string& name, std::uint32_t n_embd = 64, std::uint32_t seed = 1,
                                     std::uint32_t n_layer = 2) {
        const auto path = m_dir / name;
        quillon::testing::TinyModelOptions options;
        options.n_embd = n_embd;
        options.seed = seed;
        options.n_layer = n_layer;
        auto written = quillon::testing::write_tiny_chat_model(path, options);
        EXPECT_TRUE(written.has_value()) << written.error();
        return path;
    }

    std::filesystem::path cache_path() const { return m_dir / "models" / "embed-vectors.cache"; }

    // Loads a tiny model into engine with the cache file in this test's
    // directory.
    void load(EmbeddingEngine& engine, std::uint32_t n_embd = 64, const std::string& name = "embed.gguf") {
        std::filesystem::create_directories(cache_path().parent_path());
        ASSERT_TRUE(engine.load_embedding_model(model_file(name, n_embd), cache_path()).has_value());
    }

    static double norm(const std::vector<float>& vector) {
        double sum = 0;
        for (float component : vector) sum += static_cast<double>(component) * component;
        return std::sqrt(sum);
    }

    quillon::testing::TempDir m_dir;
};

}  // namespace quillon::rag::testing
