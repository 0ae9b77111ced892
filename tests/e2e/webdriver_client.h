#pragma once

// A small W3C WebDriver client over libcurl, enough to drive the real window
// through WebKitWebDriver: start a session on our binary, run scripts in the
// page, read the address, take a screenshot, end the session.

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "common/result.h"

namespace quillon::testing {

// Runs WebKitWebDriver on a free loopback port for the lifetime of the object.
class WebDriverServer {
public:
    WebDriverServer();
    ~WebDriverServer();
    WebDriverServer(const WebDriverServer&) = delete;
    WebDriverServer& operator=(const WebDriverServer&) = delete;

    const std::string& base_url() const { return m_base_url; }
    // Waits until the driver answers /status.
    bool wait_until_ready(std::chrono::seconds timeout) const;

private:
    pid_t m_pid = -1;
    std::string m_base_url;
};

class WebDriverSession {
public:
    // Starts binary with args under automation.
    static Result<WebDriverSession> start(const std::string& base_url, const std::string& binary,
                                          const std::vector<std::string>& args);
    WebDriverSession(WebDriverSession&&) = default;
    ~WebDriverSession();

    // The value of a script run in the page (its return value).
    Result<nlohmann::json> execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // The value passed to the callback that the driver appends to the arguments.
    Result<nlohmann::json> execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // The id of the first element matching a CSS selector.
    Result<std::string> find_element(const std::string& css_selector);
    // Types text into an element with the keyboard, as a user would.
    Result<void> send_keys(const std::string& element, const std::string& text);
    Result<void> click(const std::string& element);
    // Presses keys where the focus is, as a person at the keyboard does (no
    // element is chosen first): each code point of text is pressed and
    // released in turn; Shift, Control and Alt (U+E008..U+E00A) stay held
    // until the Null key (U+E000) or the end of the text.
    Result<void> press_keys(const std::string& text);
    Result<std::string> url();
    Result<std::string> title();
    Result<std::string> screenshot_png();
    Result<void> set_timeouts(int script_ms, int page_load_ms);
    // Resizes the window (its outer size, as the driver reports it).
    Result<void> set_window_size(int width, int height);
    // Ends the session; the application is expected to quit.
    Result<void> end();

private:
    WebDriverSession(std::string base_url, std::string id) : m_base_url(std::move(base_url)), m_id(std::move(id)) {}
    Result<nlohmann::json> call(const std::string& method, const std::string& path, const nlohmann::json* body);

    std::string m_base_url;
    std::string m_id;
    bool m_ended = false;
};

}  // namespace quillon::testing
