// The chat model on the processor where no GPU is offered. The same cases
// run twice: with the Vulkan loader shown no driver at all
// (QUILLON_VULKAN_DRIVERS_HIDDEN, through VK_ICD_FILENAMES and VK_DRIVER_FILES
// naming nothing), and with the machine as it is and ggml's default choice of
// device, which skips a Vulkan device that is a processor (Mesa's lavapipe).

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ggml-backend.h>

#include "chat/generation_fixture.h"
#include "chat/model_loader.h"
#include "gpu/model_probe.h"
#include "gpu/vulkan_devices.h"
#include "llama_runtime/compute_backends.h"

namespace quillon::chat {
namespace {

using nlohmann::json;
using testing::kTinyImEnd;

// The suite's name says which situation the executable was built for, so
// that the two are told apart in CTest.
#ifdef QUILLON_VULKAN_DRIVERS_HIDDEN
#define CPU_FALLBACK_SUITE WithoutVulkanDriver
#else
#define CPU_FALLBACK_SUITE WithTheDefaultDeviceChoice
#endif

class CPU_FALLBACK_SUITE : public Generation {
protected:
    void SetUp() override {
        Generation::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
        const auto devices = testing::vulkan_devices();
#ifdef QUILLON_VULKAN_DRIVERS_HIDDEN
        ASSERT_TRUE(devices.empty()) << "the Vulkan loader still finds " << devices.front().name;
#else
        if (testing::has_gpu(devices)) GTEST_SKIP() << "this machine has a GPU, which the default choice takes";
#endif
    }

    llama_model* loaded_model() {
        auto held = llama_runtime::chat_model_slot().with_locked([](llama_model_ptr& model) { return model.get(); });
        return held ? *held : nullptr;
    }
};

TEST_F(CPU_FALLBACK_SUITE, GgmlOffersNoDeviceToOffloadTo) {
    EXPECT_FALSE(llama_runtime::default_offload_device().has_value()) << llama_runtime::default_offload_device()->description;
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t device = ggml_backend_dev_get(i);
        EXPECT_NE(ggml_backend_dev_type(device), GGML_BACKEND_DEVICE_TYPE_GPU) << ggml_backend_dev_name(device);
        EXPECT_NE(ggml_backend_dev_type(device), GGML_BACKEND_DEVICE_TYPE_IGPU) << ggml_backend_dev_name(device);
    }
}

TEST_F(CPU_FALLBACK_SUITE, TheChatModelLoadsOnTheProcessorAndAnswers) {
    testing::TinyModelOptions options{.seed = 6};
    options.script = {{'\n', 'O'}, {'O', 'K'}, {'K', '.'}, {'.', kTinyImEnd}};
    install_model(options);
    EXPECT_EQ(json::parse(invoke("get_compute_device").payload), json({{"device", nullptr}}));

    start_model_load(chat_services());
    ASSERT_TRUE(wait_for_outcomes(1));
    ASSERT_EQ(status_states().back(), "ready");
    const std::string variant = llama_runtime::cpu_backend_variant();
    EXPECT_FALSE(variant.empty());
    EXPECT_NE(variant, "built in") << "the compute backends should be modules in this build";
    EXPECT_EQ(json::parse(invoke("get_compute_device").payload), json({{"device", "cpu"}, {"cpuVariant", variant}}));

    llama_model* model = loaded_model();
    ASSERT_NE(model, nullptr);
    const auto devices = testing::weight_devices(model, testing::tokenize_plain(model, "Какой налог?"));
    ASSERT_FALSE(devices.empty());
    for (const auto& [weight, memory] : devices) EXPECT_TRUE(memory.starts_with("CPU")) << weight << ": " << memory;

    EXPECT_EQ(text_of(generate(ask(kQuestionWithoutTerms, 32))), "OK.");

    // Unloaded, the model computes nowhere.
    ASSERT_TRUE(llama_runtime::unload_chat_model().has_value());
    EXPECT_EQ(json::parse(invoke("get_compute_device").payload), json({{"device", nullptr}}));
}

}  // namespace
}  // namespace quillon::chat
