// The chat model on a real Vulkan device. CTest runs these with
// GGML_VK_VISIBLE_DEVICES=0, which makes ggml's Vulkan backend take the first
// device even when it is a processor: on a machine without a GPU that is
// Mesa's lavapipe, a complete Vulkan implementation on the CPU, so the whole
// offload path runs (weights copied to device memory, shaders compiled and
// dispatched, results read back) with nothing faked.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/generation_fixture.h"
#include "chat/model_loader.h"
#include "gpu/model_probe.h"
#include "gpu/vulkan_devices.h"
#include "llama_runtime/compute_backends.h"
#include "rag/embedding_engine.h"
#include "support/llama_log_capture.h"

namespace quillon::chat {
namespace {

using nlohmann::json;
using testing::kTinyImEnd;

constexpr std::uint32_t kLayers = 3;

// The largest difference allowed between a logit computed on the Vulkan
// device and the same logit on the processor, for the same inputs. The
// processor computes in F32; ggml's Vulkan shaders accumulate attention in
// half precision where the device has 16-bit floats, as lavapipe has, and
// sum in another order. Half precision rounds values of order one by up to
// 2^-11 (about 5e-4), and through this model's layers that moves a logit by
// a few thousandths: measured up to 0.0035 over six seeds, the logits within
// ±1.9. 0.02 leaves room for other drivers' rounding and is still far below
// what a wrong kernel, a layer left out or a misplaced cache row does to a
// logit (a tenth and more: a model of another seed differs by about one).
constexpr float kLogitTolerance = 0.02f;

class GpuOffload : public Generation {
protected:
    void SetUp() override {
        Generation::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        ASSERT_NE(std::getenv("GGML_VK_VISIBLE_DEVICES"), nullptr)
            << "run through CTest, which sets GGML_VK_VISIBLE_DEVICES=0 for these cases";
        const auto devices = testing::vulkan_devices();
        if (devices.empty()) GTEST_SKIP() << "this machine has no Vulkan driver";
        m_vulkan_name = devices.front().name;
    }

    // The model the slot holds; null without one.
    llama_model* loaded_model() {
        auto held = llama_runtime::chat_model_slot().with_locked([](llama_model_ptr& model) { return model.get(); });
        return held ? *held : nullptr;
    }

    json compute_device() { return json::parse(invoke("get_compute_device").payload); }

    std::string m_vulkan_name;  // what the Vulkan loader calls the first device
};

TEST_F(GpuOffload, TheChatModelLoadsWithEveryLayerOnTheVulkanDevice) {
    install_model({.seed = 3, .n_layer = kLayers});
    const auto offered = llama_runtime::default_offload_device();
    ASSERT_TRUE(offered.has_value()) << "ggml offers no device to offload to";
    EXPECT_EQ(offered->name, "Vulkan0");
    EXPECT_EQ(offered->description.substr(0, m_vulkan_name.size()), m_vulkan_name);

    std::string log;
    {
        testing::LlamaLogCapture capture;
        start_model_load(chat_services());
        ASSERT_TRUE(wait_for_outcomes(1));
        log = capture.text();
    }
    ASSERT_EQ(status_states().back(), "ready");
    EXPECT_EQ(compute_device(), json({{"device", "gpu"}, {"name", offered->description}}));

    // llama.cpp's own account of the load: every layer and the output.
    EXPECT_NE(log.find("offloaded " + std::to_string(kLayers + 1) + "/" + std::to_string(kLayers + 1) + " layers to GPU"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Vulkan0 model buffer size"), std::string::npos) << log;

    // And what a decode reads: every weight of every layer, and the output
    // matrix, in the device's memory. Only the token embeddings stay with the
    // processor, where llama.cpp always looks rows up.
    llama_model* model = loaded_model();
    ASSERT_NE(model, nullptr);
    const auto devices = testing::weight_devices(model, testing::tokenize_plain(model, "Какой налог?"));
    ASSERT_FALSE(devices.empty());
    std::set<int> layers_seen;
    for (const auto& [weight, device] : devices) {
        if (weight == "token_embd.weight") continue;
        EXPECT_EQ(device, "Vulkan0") << weight;
        if (weight.starts_with("blk.")) layers_seen.insert(std::stoi(weight.substr(4)));
    }
    EXPECT_EQ(layers_seen, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(devices.count("output.weight"), 1u);
}

TEST_F(GpuOffload, TheApplicationAnswersOnTheVulkanDevice) {
    testing::TinyModelOptions options{.seed = 6};
    options.script = {{'\n', 'O'}, {'O', 'K'}, {'K', '.'}, {'.', kTinyImEnd}};
    install_model(options);
    EXPECT_EQ(text_of(generate(ask(kQuestionWithoutTerms, 32))), "OK.");
    EXPECT_EQ(compute_device()["device"], "gpu");
}

// The same file loaded on the processor alone (an empty device list, as the
// embedding model is loaded) gives the reference answer.
TEST_F(GpuOffload, LogitsAndGreedyTokensMatchTheProcessors) {
    install_model({.seed = 15, .n_layer = kLayers});
    ASSERT_TRUE(ensure_model_loaded(chat_services()).has_value());
    ASSERT_EQ(compute_device()["device"], "gpu");
    llama_model* on_gpu = loaded_model();
    ASSERT_NE(on_gpu, nullptr);

    llama_model_params params = llama_model_default_params();
    ggml_backend_dev_t no_devices[] = {nullptr};
    params.devices = no_devices;
    params.progress_callback = [](float, void*) { return true; };
    llama_model_ptr on_cpu{llama_model_load_from_file(data("models/model-s.gguf").c_str(), params)};
    ASSERT_NE(on_cpu, nullptr);
    ASSERT_TRUE(testing::weight_devices(on_cpu.get(), {'a'}).at("output.weight").starts_with("CPU"));

    const auto prompt = testing::tokenize_plain(on_cpu.get(), "Как вернуть товар в магазин без чека?");
    ASSERT_GT(prompt.size(), 40u);
    constexpr int kSteps = 24;
    const auto reference = testing::greedy_run(on_cpu.get(), prompt, kSteps);
    ASSERT_EQ(reference.tokens.size(), static_cast<std::size_t>(kSteps));

    // The logits on the very same inputs: the prompt, then the processor's
    // choices.
    const auto same_inputs = testing::greedy_run(on_gpu, prompt, kSteps, reference.tokens);
    ASSERT_EQ(same_inputs.logits.size(), static_cast<std::size_t>(kSteps));
    float largest_difference = 0;
    float smallest_lead = std::numeric_limits<float>::max();
    for (int step = 0; step < kSteps; ++step) {
        const auto& cpu = reference.logits[step];
        const auto& gpu = same_inputs.logits[step];
        ASSERT_EQ(cpu.size(), gpu.size());
        for (std::size_t token = 0; token < cpu.size(); ++token)
            largest_difference = std::max(largest_difference, std::fabs(cpu[token] - gpu[token]));
        std::vector<float> sorted = cpu;
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
        smallest_lead = std::min(smallest_lead, sorted[0] - sorted[1]);
    }
    EXPECT_LE(largest_difference, kLogitTolerance);
    RecordProperty("largest_logit_difference", std::to_string(largest_difference));

    // A generation of its own on the device chooses the same tokens. That
    // says something only where each winner leads by more than the rounding
    // could move two logits, which this model's seed gives.
    EXPECT_GT(smallest_lead, 2 * kLogitTolerance) << "a near tie: the tokens may part by rounding alone";
    EXPECT_EQ(testing::greedy_run(on_gpu, prompt, kSteps).tokens, reference.tokens);
}

// The embedding model is loaded with an empty device list: it computes on
// the processor even while a Vulkan device is there to take it.
TEST_F(GpuOffload, TheEmbeddingModelStaysOnTheProcessor) {
    ASSERT_TRUE(llama_runtime::default_offload_device().has_value());
    const auto path = data("models/embed.gguf");
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(testing::write_tiny_chat_model(path, {.seed = 5, .n_layer = kLayers}).has_value());

    rag::EmbeddingEngine engine;
    std::string log;
    {
        testing::LlamaLogCapture capture;
        ASSERT_TRUE(engine.load_embedding_model(path, data("models/embed-vectors.cache")).has_value());
        ASSERT_TRUE(engine.embed_text("паспорт", rag::EmbedKind::query).has_value());
        log = capture.text();
    }
    EXPECT_NE(log.find("offloaded 0/" + std::to_string(kLayers + 1) + " layers to GPU"), std::string::npos) << log;
    EXPECT_EQ(log.find("Vulkan0"), std::string::npos) << log;
    EXPECT_NE(log.find("CPU"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillon::chat
