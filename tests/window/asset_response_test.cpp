/*
 * Compares the site compiled into the program with the fixture files on disk, first as stored data
 * and then as answers to requests. Expected bodies are read from disk by fixture(), while actual
 * ones come from site() through decompress() or serve_asset(), so an error in embedding, lookup or
 * routing shows up as a mismatch. The tests only read the embedded site and can run in any order.
 */
#include "window/asset_response.h"

#include <string>

#include <gtest/gtest.h>

#include "generated/fixture_site.h"
#include "support/files.h"

namespace quillon::window {
namespace {

const EmbeddedAssets& site() { return generated::fixture_site(); }

// Names are compared exactly, including case, and the first match wins. A missing header gives an
// empty string, which the policy test uses to check for absence.
std::string header(const AssetResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return {};
}

// The two parts are joined without a separator, so the paths passed in bring their own leading
// slash.
std::string fixture(const std::string& relative) {
    return testing::read_file(std::string(QUILLON_FIXTURE_SITE_DIR) + relative);
}

TEST(EmbeddedAssets, EveryFileComesBackByteForByte) {
    const char* paths[] = {"/index.html", "/404.html", "/about.html", "/assets/app.js", "/assets/style.css",
                           "/media/all-bytes.woff2"};
    // The equal count together with the lookups below means the site holds these files and no
    // others.
    ASSERT_EQ(site().files().size(), std::size(paths));
    for (const char* path : paths) {
        const auto* file = site().find(path);
        ASSERT_NE(file, nullptr) << path;
        auto body = decompress(*file);
        ASSERT_TRUE(body.has_value()) << path;
        EXPECT_EQ(*body, fixture(path)) << path;
        // Data that does not compress may grow a little when stored, so up to 15 bytes of overhead
        // are allowed: a 100-byte file may take 115.
        EXPECT_LT(file->size, file->raw_size + 16) << path;
    }
    EXPECT_EQ(site().find("/missing.js"), nullptr);
    // "/index.htm" is a prefix of a real path, so this fails if the lookup accepts partial
    // matches.
    EXPECT_EQ(site().find("/index.htm"), nullptr);
}

TEST(EmbeddedAssets, ADamagedStreamIsAnErrorNotGarbage) {
    const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
    // The entry claims 10 bytes once unpacked but holds four bytes of junk; the error must name
    // its path.
    EmbeddedFile broken{"/broken.js", junk, sizeof junk, 10};
    auto body = decompress(broken);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), "embedded file /broken.js is damaged");
}

TEST(ServeAsset, AnswersEachRequestWithStatusTypeAndBody) {
    struct Case {
        const char* request;
        int status;
        const char* content_type;
        const char* body_from;  // fixture file whose bytes are the body
    };
    // The rows cover the routing rules: "/" means the index page, query and fragment are ignored,
    // and "/about" finds "/about.html". A missing script gets the HTML not-found page with status
    // 404, so its type follows the page sent and not the extension requested.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "/index.html"},
        {"/index.html", 200, "text/html; charset=utf-8", "/index.html"},
        {"/index.html?lang=ru#top", 200, "text/html; charset=utf-8", "/index.html"},
        {"/about", 200, "text/html; charset=utf-8", "/about.html"},
        {"/assets/app.js", 200, "text/javascript; charset=utf-8", "/assets/app.js"},
        {"/assets/style.css", 200, "text/css; charset=utf-8", "/assets/style.css"},
        {"/media/all-bytes.woff2", 200, "font/woff2", "/media/all-bytes.woff2"},
        {"/no/such/page", 404, "text/html; charset=utf-8", "/404.html"},
        {"/assets/missing.js", 404, "text/html; charset=utf-8", "/404.html"},
    };
    for (const auto& c : cases) {
        auto response = serve_asset(site(), c.request);
        EXPECT_EQ(response.status, c.status) << c.request;
        EXPECT_EQ(response.content_type, c.content_type) << c.request;
        // The header map is what the web view uses; it must carry the type too.
        EXPECT_EQ(header(response, "Content-Type"), c.content_type) << c.request;
        // With nosniff the browser keeps to the declared type instead of guessing from the bytes,
        // which makes a wrong Content-Type visible as a broken page.
        EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff") << c.request;
        EXPECT_EQ(response.body, fixture(c.body_from)) << c.request;
    }
}

TEST(ServeAsset, OnlyHtmlCarriesTheContentSecurityPolicy) {
    EXPECT_EQ(header(serve_asset(site(), "/"), "Content-Security-Policy"), kContentSecurityPolicy);
    // The not-found page is HTML too, so it needs the policy just as the index page does.
    EXPECT_EQ(header(serve_asset(site(), "/nothing"), "Content-Security-Policy"), kContentSecurityPolicy);
    EXPECT_EQ(header(serve_asset(site(), "/assets/app.js"), "Content-Security-Policy"), "");
}

TEST(ServeAsset, WithoutANotFoundPageAnswersPlainText) {
    // With no files at all, both the requested page and "/404.html" are missing, which forces the
    // plain-text fallback that repeats the requested path.
    const EmbeddedAssets empty;
    auto response = serve_asset(empty, "/index.html");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, "Не найдено: /index.html");
}

TEST(MediaType, FollowsTheExtension) {
    // In "/dir.js/readme" the dot belongs to a directory, so only the last path segment may decide
    // the type. No extension or an unknown one gives application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"/a.mjs", "text/javascript; charset=utf-8"}, {"/a.json", "application/json"},
        {"/a.svg", "image/svg+xml"},                   {"/a.png", "image/png"},
        {"/a.txt", "text/plain; charset=utf-8"},       {"/a.wasm", "application/wasm"},
        {"/dir.js/readme", "application/octet-stream"}, {"/a.unknown", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(media_type_for(path), type) << path;
}

}  // namespace
}  // namespace quillon::window
