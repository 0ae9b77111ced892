#pragma once

// Owners for libcurl handles, and the process-wide initialisation libcurl
// needs before the first handle is made.

#include <memory>

#include <curl/curl.h>

namespace quillon::models {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;

// Initialises libcurl once (thread-safe) and makes an easy handle; null when
// either fails.
CurlEasyPtr make_curl_easy();

}  // namespace quillon::models
