#pragma once

// How a request for an interface file is answered: status, media type,
// headers and the decompressed body. Independent of the web view, so that
// the serving rules can be checked directly.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "window/embedded_assets.h"

namespace quillon::window {

// The origin the embedded interface is served from.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Sent with every HTML page: scripts, styles, fonts, images and requests only
// from our own origin, no plug-ins, no framing by anyone.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
    std::string body;
};

// The media type for a file by its extension; HTML, CSS, JS and text carry
// charset=utf-8.
std::string_view media_type_for(std::string_view path);

// Answers a request for path ("/", "/index.html", "/assets/x.js?v=1").
// "/" serves "/index.html"; a name without extension may name an HTML page
// ("/404" serves "/404.html"); anything else missing is a 404.
AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view path);

}  // namespace quillon::window
