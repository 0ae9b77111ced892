#pragma once

// A generated model loaded straight into llama.cpp, for tests of the model
// operations that take a model rather than an application.

#include <filesystem>

#include <gtest/gtest.h>
#include <llama-cpp.h>

#include "support/llama_backend.h"
#include "support/tiny_model.h"

namespace quillon::testing {

// Loads the model file on the processor without llama.cpp's progress dots;
// null when llama.cpp cannot.
inline llama_model_ptr load_model_quietly(const std::filesystem::path& path) {
    ensure_llama_backend();
    llama_model_params params = llama_model_default_params();
    // An empty device list: on a machine with a GPU the model would otherwise
    // be offloaded, and these tests compare against what the processor gives.
    static ggml_backend_dev_t no_devices[] = {nullptr};
    params.devices = no_devices;
    params.n_gpu_layers = 0;
    params.progress_callback = [](float, void*) { return true; };
    return llama_model_ptr(llama_model_load_from_file(path.c_str(), params));
}

inline llama_model_ptr load_tiny_model(const std::filesystem::path& path, const TinyModelOptions& options = {}) {
    ensure_llama_backend();
    std::filesystem::create_directories(path.parent_path());
    auto written = write_tiny_chat_model(path, options);
    EXPECT_TRUE(written.has_value()) << written.error();
    llama_model_ptr model = load_model_quietly(path);
    EXPECT_NE(model, nullptr) << path;
    return model;
}

}  // namespace quillon::testing
