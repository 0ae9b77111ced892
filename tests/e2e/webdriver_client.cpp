/*
 * Speaks the WebDriver protocol to a WebKitWebDriver process over HTTP on the loopback address.
 * The server object starts that process on a port the kernel picked and ends it on destruction; it
 * has to answer as ready before a session is started against its base URL. Session commands build
 * a JSON body and go through one shared request path, which puts the session id into the URL and
 * unwraps the reply's "value". Transport failures, malformed replies and errors reported by the
 * driver come back as error results. Ending a session marks it, so the destructor does not end it
 * twice.
 */
#include "e2e/webdriver_client.h"

#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>

#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"

extern char** environ;

namespace quillon::testing {

namespace {

struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct HttpReply {
    long status = 0;
    std::string body;
};

// libcurl may call this several times for one reply, so it appends. Returning any count other than
// the bytes received would make libcurl abort the transfer.
size_t append_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Fails only when the transfer itself fails; a 404 or 500 is still a reply, and callers must look
// at its status. A null body sends no payload.
Result<HttpReply> http(const std::string& method, const std::string& url, const std::string* body) {
    std::unique_ptr<CURL, CurlEasyCleanup> curl(curl_easy_init());
    if (!curl) return make_error("curl_easy_init failed");
    std::unique_ptr<curl_slist, CurlSlistFree> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    HttpReply reply;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    // Bounds the whole transfer in seconds, including the time the driver spends on a command, so
    // a script that takes longer than this fails here whatever the session's script timeout is.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
    // Proxy settings in the environment must not divert requests meant for the local driver.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    if (body) {
        // libcurl keeps this pointer without copying the text, so the body must outlive the
        // perform call below.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) return make_error(method + " " + url + ": " + (*error ? error : curl_easy_strerror(rc)));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// Leaving sin_port at zero makes bind choose an unused port, which getsockname then reads back.
// The socket is gone when the function returns, leaving the port for the driver to bind.
int free_loopback_port() {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    socklen_t length = sizeof address;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

}  // namespace

WebDriverServer::WebDriverServer() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int port = free_loopback_port();
    m_base_url = "http://127.0.0.1:" + std::to_string(port);
    std::string program = "WebKitWebDriver";
    std::string port_arg = "--port=" + std::to_string(port);
    std::string host_arg = "--host=127.0.0.1";
    char* argv[] = {program.data(), port_arg.data(), host_arg.data(), nullptr};
    // The child inherits this process's environment, so variables set before construction reach
    // the driver. On failure the pid becomes -1, which makes the wait below give up at once and
    // the destructor skip its kill.
    if (posix_spawnp(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) m_pid = -1;
}

// The check matters because kill with -1 would signal every process the user may signal. waitpid
// then reaps the child so that no zombie is left.
WebDriverServer::~WebDriverServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool WebDriverServer::wait_until_ready(std::chrono::seconds timeout) const {
    if (m_pid <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A refused connection while the driver is still starting is an error result and simply
        // leads to another try.
        if (auto reply = http("GET", m_base_url + "/status", nullptr); reply && reply->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

Result<WebDriverSession> WebDriverSession::start(const std::string& base_url, const std::string& binary,
                                                 const std::vector<std::string>& args) {
    nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    std::string body = capabilities.dump();
    auto reply = http("POST", base_url + "/session", &body);
    if (!reply) return Error{reply.error()};
    auto json = nlohmann::json::parse(reply->body, nullptr, false);
    // A body that is not JSON parses to a discarded value instead of throwing; contains is false
    // for it, so it ends in this error too.
    if (reply->status != 200 || !json.contains("value") || !json["value"].contains("sessionId"))
        return make_error("new session failed: " + reply->body);
    return WebDriverSession(base_url, json["value"]["sessionId"].get<std::string>());
}

WebDriverSession::~WebDriverSession() {
    if (!m_id.empty() && !m_ended) (void)end();
}

// An empty path addresses the session itself, as ending it does. When the driver refuses a
// command, the error text is the JSON of its "value".
Result<nlohmann::json> WebDriverSession::call(const std::string& method, const std::string& path,
                                              const nlohmann::json* body) {
    std::string text = body ? body->dump() : std::string();
    auto reply = http(method, m_base_url + "/session/" + m_id + path, body ? &text : nullptr);
    if (!reply) return Error{reply.error()};
    auto json = nlohmann::json::parse(reply->body, nullptr, false);
    if (json.is_discarded() || !json.contains("value")) return make_error("malformed driver reply: " + reply->body);
    if (reply->status != 200) return make_error(json["value"].dump());
    return json["value"];
}

Result<nlohmann::json> WebDriverSession::execute(const std::string& script, const nlohmann::json& args) {
    nlohmann::json body = {{"script", script}, {"args", args}};
    return call("POST", "/execute/sync", &body);
}

// The driver passes the script one more argument after those in args, a callback, and replies once
// the script calls it with the result. With one entry in args, the callback is arguments[1].
Result<nlohmann::json> WebDriverSession::execute_async(const std::string& script, const nlohmann::json& args) {
    nlohmann::json body = {{"script", script}, {"args", args}};
    return call("POST", "/execute/async", &body);
}

Result<std::string> WebDriverSession::find_element(const std::string& css_selector) {
    nlohmann::json body = {{"using", "css selector"}, {"value", css_selector}};
    auto value = call("POST", "/element", &body);
    if (!value) return Error{value.error()};
    // The W3C protocol keys an element reference by this fixed identifier.
    auto id = value->find("element-6066-11e4-a52e-4f735466cecf");
    if (id == value->end() || !id->is_string()) return make_error("no element reference in " + value->dump());
    return id->get<std::string>();
}

Result<void> WebDriverSession::send_keys(const std::string& element, const std::string& text) {
    nlohmann::json body = {{"text", text}};
    auto value = call("POST", "/element/" + element + "/value", &body);
    if (!value) return Error{value.error()};
    return {};
}

// Sends the whole text as a single key action sequence to whatever has the focus, unlike
// send_keys, which names an element. Modifiers stay down for the keys after them until the null
// key or the end of the text.
Result<void> WebDriverSession::press_keys(const std::string& text) {
    // Splits the UTF-8 text into code points, each one key of the actions.
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence: 'a' (0x61) takes 1 byte, a Cyrillic
        // letter starting with 0xD0 takes 2, and the WebDriver special keys starting with 0xEE
        // take 3. The text must be valid UTF-8.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        keys.push_back(text.substr(i, length));
        i += length;
    }
    const auto is_modifier = [](const std::string& key) {
        // Shift, Control and Alt, as WebDriver encodes them: U+E008, U+E009 and U+E00A.
        return key == "\xEE\x80\x88" || key == "\xEE\x80\x89" || key == "\xEE\x80\x8A";
    };
    nlohmann::json actions = nlohmann::json::array();
    std::vector<std::string> held;
    const auto release_held = [&] {
        // Lets go in reverse order, the last modifier pressed first, as nested key presses end.
        for (auto it = held.rbegin(); it != held.rend(); ++it) actions.push_back({{"type", "keyUp"}, {"value", *it}});
        held.clear();
    };
    for (const auto& key : keys) {
        // U+E000 is WebDriver's null key and produces no key press of its own. Control, "a", null,
        // "b" becomes Control down, a down, a up, Control up, b down, b up.
        if (key == "\xEE\x80\x80") {
            release_held();
        } else if (is_modifier(key)) {
            actions.push_back({{"type", "keyDown"}, {"value", key}});
            held.push_back(key);
        } else {
            actions.push_back({{"type", "keyDown"}, {"value", key}});
            actions.push_back({{"type", "keyUp"}, {"value", key}});
        }
    }
    // The driver keeps key state between action requests, so a modifier left down here would also
    // apply to the next call's keys.
    release_held();
    nlohmann::json body = {
        {"actions", nlohmann::json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
    auto value = call("POST", "/actions", &body);
    if (!value) return Error{value.error()};
    return {};
}

Result<void> WebDriverSession::click(const std::string& element) {
    // The command has no parameters, but WebDriver expects a JSON object as the body of a POST.
    nlohmann::json body = nlohmann::json::object();
    auto value = call("POST", "/element/" + element + "/click", &body);
    if (!value) return Error{value.error()};
    return {};
}

Result<std::string> WebDriverSession::url() {
    auto value = call("GET", "/url", nullptr);
    if (!value) return Error{value.error()};
    return value->get<std::string>();
}

Result<std::string> WebDriverSession::title() {
    auto value = call("GET", "/title", nullptr);
    if (!value) return Error{value.error()};
    return value->get<std::string>();
}

Result<std::string> WebDriverSession::screenshot_png() {
    auto value = call("GET", "/screenshot", nullptr);
    if (!value) return Error{value.error()};
    std::string encoded = value->get<std::string>();
    // Every 4 base64 characters give 3 bytes; the extra 3 leave room for a trailing partial group.
    std::string decoded((encoded.size() / 4) * 3 + 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                 reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
    if (length < 0) return make_error("screenshot is not base64");
    // EVP_DecodeBlock counts the bytes that padding stands for.
    std::size_t padding = 0;
    for (auto it = encoded.rbegin(); it != encoded.rend() && *it == '='; ++it) ++padding;
    // For "QUI=" the decoder returns 3 and the padding is 1, so the 2 real bytes remain.
    decoded.resize(static_cast<std::size_t>(length) - padding);
    return decoded;
}

Result<void> WebDriverSession::set_timeouts(int script_ms, int page_load_ms) {
    // Both values are in milliseconds. The script limit governs how long execute_async may wait
    // for its callback.
    nlohmann::json body = {{"script", script_ms}, {"pageLoad", page_load_ms}};
    auto value = call("POST", "/timeouts", &body);
    if (!value) return Error{value.error()};
    return {};
}

Result<void> WebDriverSession::set_window_size(int width, int height) {
    nlohmann::json body = {{"width", width}, {"height", height}};
    auto value = call("POST", "/window/rect", &body);
    if (!value) return Error{value.error()};
    return {};
}

Result<void> WebDriverSession::end() {
    // Set before the request, so that even a failed attempt is not repeated by the destructor.
    m_ended = true;
    auto value = call("DELETE", "", nullptr);
    if (!value) return Error{value.error()};
    return {};
}

}  // namespace quillon::testing
