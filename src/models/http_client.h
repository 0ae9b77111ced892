#pragma once

// Blocking HTTP GET over libcurl, for background tasks. One transfer per call,
// on the calling thread; only http and https are spoken, redirects are
// followed within the scheme of the address asked for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace quillon::models {

struct HttpTimeouts {
    std::chrono::seconds connect{30};
    // The longest wait for the response, and for any further byte of the
    // body; a transfer as a whole has no limit.
    std::chrono::seconds idle{30};
};

// The body of a successful response (status below 400), up to max_bytes; the
// error is the client's description.
Result<std::string> http_get_text(const std::string& address, const HttpTimeouts& timeouts, std::size_t max_bytes);

// Receives a streamed body. on_response runs once, when the headers of the
// final response are in, with its declared length (none when it declares no
// exact one); on_block runs for each block of at most 65,536 bytes. An error
// from either ends the transfer and is returned unchanged.
struct BodyReceiver {
    std::function<Result<void>(std::optional<std::uint64_t> declared_length)> on_response;
    std::function<Result<void>(std::span<const char> block)> on_block;
};

inline constexpr std::size_t kBodyBlockBytes = 65536;

// Streams a GET into receiver. Errors:
//   "http client: {err}"       the client could not be set up;
//   "GET {address}: {err}"     connecting, sending, or a status of 400 to 599;
//   "read body: {err}"         the body failed after the response began
//                              (including a stall longer than timeouts.idle);
//   the receiver's own error.
// A body that ends before its declared length is not an error here: the
// caller compares what it received with what was declared.
Result<void> http_get_streamed(const std::string& address, const HttpTimeouts& timeouts, BodyReceiver& receiver);

}  // namespace quillon::models
