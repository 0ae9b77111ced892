#pragma once

// Opening web and mail links outside the window, in the system's handlers.

#include <string>
#include <string_view>

#include "common/result.h"

namespace quillon::app {

inline constexpr std::string_view kUrlRefused = "URL не разрешён";

// open_url: pages of the vendor's site ("https://HOST/..." or
// "https://www.HOST/...", compared byte for byte) and any "mailto:" link.
bool vendor_link_allowed(std::string_view url, std::string_view vendor_host);

// open_external_url: any link whose scheme, ignoring ASCII case, is https,
// http or mailto.
bool external_link_allowed(std::string_view url);

// Starts program with url as its single argument: no shell, so nothing in the
// URL is interpreted; not waited for; its exit is collected in the
// background, so no zombie remains. Fails with "open_url: {err}" when the
// program cannot be started.
Result<void> open_in_system(const std::string& url, const std::string& program);

}  // namespace quillon::app
