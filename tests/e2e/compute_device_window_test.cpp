// End to end: the settings page says where the model computes. The program
// decides which Vulkan devices it sees from its environment, which it takes
// from the driver's, so each case sets the environment before the launch:
// no Vulkan driver at all (the processor), or GGML_VK_VISIBLE_DEVICES=0,
// which makes ggml take the first Vulkan device even when it is a processor
// (Mesa's lavapipe on a machine without a GPU). What --version prints in the
// same environment is what the page must name.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"
#include "support/tiny_model.h"

namespace quillon::testing {
namespace {

// The value of "<label>: " on a line of the program's --version output, run
// in this process's environment; empty when the line is missing.
std::string version_line(const std::string& label) {
    const std::string command = std::string("'") + QUILLON_APP_BINARY + "' --version";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string output;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe.get())) output += chunk.data();
    const std::string prefix = label + ": ";
    const auto start = output.find(prefix);
    if (start == std::string::npos) return {};
    const auto end = output.find('\n', start);
    return output.substr(start + prefix.size(), end - start - prefix.size());
}

class ComputeDeviceWindow : public DrivenWindow {
protected:
    ComputeDeviceWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    void SetUp() override {
        write_file(m_data / "ru.quillon.almanar/settings.json", R"({"modelTier":"small"})");
    }

    void TearDown() override {
        DrivenWindow::TearDown();
        for (const char* name : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES", "GGML_VK_VISIBLE_DEVICES"}) unsetenv(name);
    }

    void install_model() {
        std::filesystem::create_directories(m_data / "ru.quillon.almanar/models");
        auto written = write_tiny_chat_model(m_data / "ru.quillon.almanar/models/model-s.gguf", {.seed = 4});
        ASSERT_TRUE(written.has_value()) << written.error();
    }

    std::string device_line() {
        auto text = m_session->execute("const line = document.getElementById('compute-device');"
                                       "return line ? line.textContent : null;");
        EXPECT_TRUE(text.has_value());
        return text && text->is_string() ? text->get<std::string>() : "<no line>";
    }

    // Waits until the settings page names a device, and gives the line.
    std::string wait_for_device_line() {
        auto line = wait_until("const line = document.getElementById('compute-device');"
                               "return line && line.dataset.device ? line.textContent : null;",
                               "a compute device in the settings");
        return line.is_string() ? line.get<std::string>() : "<no line>";
    }
};

TEST_F(ComputeDeviceWindow, WithoutAVulkanDriverTheSettingsNameTheProcessorOnceTheModelIsReady) {
    setenv("VK_ICD_FILENAMES", "/nonexistent", 1);
    setenv("VK_DRIVER_FILES", "/nonexistent", 1);
    const std::string variant = version_line("cpu variant");
    ASSERT_FALSE(variant.empty());
    ASSERT_EQ(version_line("gpu"), "none");

    // No model on disk or on the server: the load fails, and there is no
    // device to name.
    launch();
    wait_for_page_status("failed");
    click("#open-settings");
    EXPECT_EQ(device_line(), "—");

    install_model();
    click("#retry-model");
    wait_for_page_status("ready");
    EXPECT_EQ(wait_for_device_line(), "Процессор (" + variant + ")");
    screenshots("settings-compute-device");
}

TEST_F(ComputeDeviceWindow, WithTheVulkanDeviceVisibleTheSettingsNameIt) {
    setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
    // "NAME (Vulkan0)", or "none" without any Vulkan driver.
    const std::string gpu = version_line("gpu");
    if (gpu == "none" || gpu.empty()) GTEST_SKIP() << "this machine has no Vulkan driver";
    const std::string suffix = " (Vulkan0)";
    ASSERT_TRUE(gpu.ends_with(suffix)) << gpu;

    install_model();
    launch();
    wait_for_page_status("ready");
    click("#open-settings");
    EXPECT_EQ(wait_for_device_line(), "Видеокарта: " + gpu.substr(0, gpu.size() - suffix.size()));
}

}  // namespace
}  // namespace quillon::testing
