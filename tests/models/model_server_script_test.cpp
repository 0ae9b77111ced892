// The helper script for self-hosted model servers, run as a user would run
// it, with the application downloading from the folder it serves.

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "models/download.h"
#include "models/model_manifest.h"
#include "support/model_app.h"

extern char** environ;

namespace quillon::models {
namespace {

std::uint16_t free_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// A child process, ended and reaped when the object goes.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        if (::posix_spawn(&m_pid, args[0], nullptr, nullptr, args.data(), environ) != 0) m_pid = -1;
    }
    ~Child() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    // Waits for the child to end; its exit status, or -1.
    int wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

class ModelServerScript : public testing::ModelAppTest {
protected:
    std::string script() const { return std::string(QUILLON_SOURCE_DIR) + "/scripts/model-server.sh"; }
};

TEST_F(ModelServerScript, LaysOutTheFilesWritesTheManifestAndServesThem) {
    const auto model_path = m_root.path() / "my-model.gguf";
    ASSERT_TRUE(testing::write_tiny_chat_model(model_path).has_value());
    const std::string model = testing::read_file(model_path);
    const auto served = m_root.path() / "served";

    Child layout({"/bin/bash", script(), served.string(), "--medium", model_path.string(), "--name-medium",
                  "my-model.gguf"});
    ASSERT_EQ(layout.wait(), 0);
    EXPECT_EQ(testing::read_file(served / "model-manifest.json"),
              R"({"medium":"my-model.gguf","medium-h":")" + testing::sha256_hex(model) + "\"}\n");
    EXPECT_EQ(testing::read_file(served / "my-model.gguf"), model);

    Child refused({"/bin/bash", script(), served.string(), "--small", model_path.string(), "--name-small", "../x.gguf"});
    EXPECT_EQ(refused.wait(), 1) << "a name the application would not accept";

    const auto port = free_port();
    ASSERT_NE(port, 0);
    Child server({"/bin/bash", script(), served.string(), "--medium", model_path.string(), "--name-medium",
                  "my-model.gguf", "--serve", std::to_string(port)});
    ASSERT_TRUE(server.started());
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    runtime::HeadlessShell other(testing::model_test_config(), runtime::HeadlessPlaces{data_dir(), {}, {}},
                               app::dispatch_command);
    other.app().manage(std::make_shared<app_state::AppState>());
    app::register_model_server(other.app(), base);
    const ModelServices services = app::model_services(other.app());

    // The server takes a moment to start listening.
    std::optional<ModelManifest> manifest;
    for (int attempt = 0; attempt < 200 && !manifest; ++attempt) {
        manifest = fetch_model_manifest(services.server_address);
        if (!manifest) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(manifest.has_value()) << "the script's server never answered";
    auto request = download_request(services, DownloadKind::main(ModelTier::Medium));
    ASSERT_TRUE(request.has_value()) << request.error();
    auto installed = download_verified(*request);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(testing::read_file(*installed), model);
    EXPECT_EQ(testing::read_file(data("models/model-m.source")),
              R"({"tier":"medium","file":"my-model.gguf","hash":")" + testing::sha256_hex(model) + R"("})");
}

}  // namespace
}  // namespace quillon::models
