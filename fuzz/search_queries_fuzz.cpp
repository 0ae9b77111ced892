// The search queries of a request, made with a generated model (written to
// a temporary file at start-up): the fuzz input is the conversation, one
// message per line, its first byte choosing the role. At most three queries;
// none exactly when no message is the user's; the first is the latest
// question as typed.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <llama-cpp.h>

#include "llama_runtime/backend.h"
#include "chat/search_queries.h"
#include "fuzz/fuzz_check.h"
#include "support/tiny_model.h"

namespace {

llama_model* g_model = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!quillon::llama_runtime::init_backend()) std::abort();
    const auto path = std::filesystem::temp_directory_path() / ("quillon-fuzz-model-" + std::to_string(::getpid()) + ".gguf");
    if (!quillon::testing::write_tiny_chat_model(path, {.seed = 7})) std::abort();
    llama_model_params params = llama_model_default_params();
    params.progress_callback = [](float, void*) { return true; };
    g_model = llama_model_load_from_file(path.c_str(), params);
    std::filesystem::remove(path);
    if (!g_model) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kRoles[] = {"user", "assistant", "system", "user\n", ""};
    std::vector<quillon::storage::ChatMessage> messages;
    const auto text = quillon::fuzz::as_text(data, size);
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        if (!line.empty()) {
            const char* role = kRoles[static_cast<unsigned char>(line[0]) % std::size(kRoles)];
            messages.push_back({role, std::string(line.substr(1))});
        }
        start = end + 1;
    }
    const std::string* latest = nullptr;
    for (const auto& message : messages) {
        if (message.role == "user") latest = &message.content;
    }

    const auto queries = quillon::chat::prepare_search_queries(g_model, messages);
    FUZZ_CHECK(queries.size() <= 3);
    FUZZ_CHECK(queries.empty() == (latest == nullptr));
    if (latest) FUZZ_CHECK(queries.front() == *latest);
    return 0;
}
