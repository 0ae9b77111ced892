#include "models/http_client.h"

#include <mutex>
#include <string_view>

#include "common/ascii.h"
#include "models/curl_handle.h"

namespace quillon::models {

CurlEasyPtr make_curl_easy() {
    static std::once_flag once;
    static CURLcode init_result = CURLE_OK;
    std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init_result != CURLE_OK) return nullptr;
    return CurlEasyPtr(curl_easy_init());
}

namespace {

// The state one transfer shares with libcurl's callbacks.
struct Transfer {
    CURL* handle = nullptr;
    BodyReceiver* receiver = nullptr;
    bool response_started = false;
    bool location_seen = false;  // in the headers of the response being read
    std::optional<Error> receiver_error;
    char error_buffer[CURL_ERROR_SIZE] = {};

    bool start_response() {
        if (response_started) return true;
        response_started = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        std::optional<std::uint64_t> declared;
        if (length >= 0) declared = static_cast<std::uint64_t>(length);
        if (auto accepted = receiver->on_response(declared); !accepted) {
            receiver_error = Error{accepted.error()};
            return false;
        }
        return true;
    }
};

// Called for every header line of every response, the redirects' included.
// The empty line that ends the headers of the final response is when the
// body's declared length is known.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        transfer.location_seen = false;
        return bytes;
    }
    if (line.size() > 9 && equal_ignoring_ascii_case(line.substr(0, 9), "location:")) {
        transfer.location_seen = true;
        return bytes;
    }
    if (line != "\r\n" && line != "\n") return bytes;

    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 400) return bytes;  // interim, or failed by libcurl itself
    if (status >= 300 && transfer.location_seen) return bytes;  // a redirect, which libcurl follows
    return transfer.start_response() ? bytes : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!transfer.start_response()) return 0;
    if (auto written = transfer.receiver->on_block({data, bytes}); !written) {
        transfer.receiver_error = Error{written.error()};
        return 0;
    }
    return bytes;
}

std::string describe(const Transfer& transfer, CURLcode code) {
    if (transfer.error_buffer[0] != '\0') return transfer.error_buffer;
    return curl_easy_strerror(code);
}

// Redirects may not move a transfer to another scheme (an https download must
// not continue over plain http).
const char* redirect_protocols(std::string_view address) {
    return address.starts_with("https:") || address.starts_with("HTTPS:") ? "https" : "http,https";
}

}  // namespace

Result<void> http_get_streamed(const std::string& address, const HttpTimeouts& timeouts, BodyReceiver& receiver) {
    CurlEasyPtr handle = make_curl_easy();
    if (!handle) return make_error("http client: cannot initialise libcurl");

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.receiver = &receiver;
    CURL* h = handle.get();
    bool configured = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error_buffer) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_URL, address.c_str()) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(address)) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts.connect.count())) ==
                          CURLE_OK &&
                      // Fewer than one byte a second over the idle time: the
                      // server has stalled.
                      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.idle.count())) ==
                          CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kBodyBlockBytes)) == CURLE_OK &&
                      // Time-outs must not rely on signals in a threaded program.
                      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (!configured) return make_error(std::string("http client: ") + describe(transfer, CURLE_FAILED_INIT));

    CURLcode code = curl_easy_perform(h);
    if (transfer.receiver_error) return *transfer.receiver_error;
    if (code == CURLE_OK) {
        // An empty body never reaches the write callback.
        if (!transfer.start_response()) return *transfer.receiver_error;
        return {};
    }
    // The server closed the connection before the declared length: every
    // byte that arrived has been delivered, and the caller's length check
    // tells the user how much that was.
    if (code == CURLE_PARTIAL_FILE && transfer.response_started) return {};
    if (transfer.response_started) return make_error("read body: " + describe(transfer, code));
    return make_error("GET " + address + ": " + describe(transfer, code));
}

Result<std::string> http_get_text(const std::string& address, const HttpTimeouts& timeouts, std::size_t max_bytes) {
    std::string body;
    BodyReceiver receiver{
        [](std::optional<std::uint64_t>) -> Result<void> { return {}; },
        [&](std::span<const char> block) -> Result<void> {
            if (body.size() + block.size() > max_bytes) return make_error("response too large");
            body.append(block.data(), block.size());
            return {};
        },
    };
    if (auto fetched = http_get_streamed(address, timeouts, receiver); !fetched) return Error{fetched.error()};
    return body;
}

}  // namespace quillon::models
