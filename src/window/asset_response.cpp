/*
 * Answers a request path from the assets embedded in the program. The query and fragment are cut
 * off, the path is matched to a file, and the decompressed bytes are wrapped with a status and
 * headers. The media type comes from the name of the file found, not from the requested path. An
 * asset that fails to decompress gives a 500, an unknown path the 404 page or, failing that, plain
 * text.
 */
#include "window/asset_response.h"

#include <array>

namespace quillon::window {

namespace {

struct MediaType {
    std::string_view extension;
    std::string_view type;
};

// No extension here is a suffix of another, so the order of entries does not affect the lookup.
// Matching is case-sensitive: "logo.PNG" falls through to the generic binary type.
constexpr std::array kMediaTypes = {
    MediaType{".html", "text/html; charset=utf-8"},
    MediaType{".htm", "text/html; charset=utf-8"},
    MediaType{".js", "text/javascript; charset=utf-8"},
    MediaType{".mjs", "text/javascript; charset=utf-8"},
    MediaType{".css", "text/css; charset=utf-8"},
    MediaType{".json", "application/json"},
    MediaType{".map", "application/json"},
    MediaType{".txt", "text/plain; charset=utf-8"},
    MediaType{".svg", "image/svg+xml"},
    MediaType{".png", "image/png"},
    MediaType{".jpg", "image/jpeg"},
    MediaType{".jpeg", "image/jpeg"},
    MediaType{".gif", "image/gif"},
    MediaType{".webp", "image/webp"},
    MediaType{".ico", "image/x-icon"},
    MediaType{".woff2", "font/woff2"},
    MediaType{".woff", "font/woff"},
    MediaType{".ttf", "font/ttf"},
    MediaType{".otf", "font/otf"},
    MediaType{".wasm", "application/wasm"},
};

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Looking at the last segment alone keeps a dot in a folder name from passing for an extension:
// "/v1.2/chat" gives "chat".
std::string_view file_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const EmbeddedFile* resolve(const EmbeddedAssets& assets, std::string_view path) {
    if (path.empty() || path == "/") return assets.find("/index.html");
    if (const auto* file = assets.find(path)) return file;
    // A path without an extension is tried as a page, so "/chat" and "/chat/" both lead to
    // "/chat.html". A missing "/app.js" gets no such second try.
    if (file_name(path).find('.') == std::string_view::npos) {
        std::string page(path);
        if (page.back() == '/') page.pop_back();
        page += ".html";
        return assets.find(page);
    }
    return nullptr;
}

// The path serves only to choose the media type, so error texts pass a bare ".txt".
AssetResponse respond(int status, std::string_view path, std::string body) {
    AssetResponse response;
    response.status = status;
    response.content_type = std::string(media_type_for(path));
    response.body = std::move(body);
    response.headers = {
        {"Content-Type", response.content_type},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
    };
    // A prefix test, because the type in the table carries a charset after it.
    if (response.content_type.starts_with("text/html"))
        response.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
    return response;
}

}  // namespace

std::string_view media_type_for(std::string_view path) {
    std::string_view name = file_name(path);
    for (const auto& media : kMediaTypes) {
        if (ends_with(name, media.extension)) return media.type;
    }
    return "application/octet-stream";
}

AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view path) {
    // "/chat?id=1#top" becomes "/chat"; the cut falls at whichever mark comes first.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);

    if (const auto* file = resolve(assets, path)) {
        // The file's own path is used since "/" or "/chat" has no extension to take a type from.
        if (auto body = decompress(*file)) return respond(200, file->path, std::move(*body));
        return respond(500, ".txt", "Файл интерфейса повреждён: " + std::string(file->path));
    }
    if (const auto* missing_page = assets.find("/404.html")) {
        // If this page cannot be decompressed, control falls through to the plain text answer,
        // still with status 404.
        if (auto body = decompress(*missing_page)) return respond(404, missing_page->path, std::move(*body));
    }
    return respond(404, ".txt", "Не найдено: " + std::string(path));
}

}  // namespace quillon::window
