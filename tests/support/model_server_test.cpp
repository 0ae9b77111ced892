// The loopback model server seen through libcurl, the client the app uses:
// each serving mode does what the download tests rely on, and the server
// shuts down while a client is still stuck on it.

#include "support/model_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/unique_fd.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillon::testing {
namespace {

// Runs a LoopbackModelServer in-process and checks it from the client's side. fetch() performs one
// blocking libcurl transfer and returns the result code, status, declared length, body and
// redirect target, which the tests compare with what the route was told to do. make_payload()
// supplies a repeatable body, so a truncated answer can be checked as an exact prefix. The stall
// test runs fetch() on a second thread and uses ReceivedBytes to act only once the server has sent
// its part. The last test uses a plain socket instead, because it must decide for itself when to
// stop reading.
struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct FetchOptions {
    std::string method = "GET";
    bool follow_redirects = false;
    bool low_speed_abort = false;                    // give up after a second without a byte
    long timeout_ms = 60'000;                        // a broken server fails the test instead of hanging it
    std::function<void(std::size_t)> on_received;    // called with the body size so far
};

struct Fetched {
    CURLcode code = CURLE_OK;
    // Stays 0 when no response arrived, which sets a failed connection apart from an HTTP error.
    long status = 0;
    curl_off_t declared_length = -1;  // -1 when the response declared none
    std::string body;
    // The target as libcurl resolves it, so a Location that is only a path comes back absolute;
    // filled only when the redirect was not followed.
    std::string redirect_url;
};

// Transport failures are returned in code rather than asserted here, because several tests expect
// one.
Fetched fetch(const std::string& url, const FetchOptions& options = {}) {
    // A function-local static is initialised once even when threads race to it, which matters
    // because the stall test calls fetch() from its own thread.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    EXPECT_TRUE(initialised);

    struct Sink {
        std::string* body;
        const FetchOptions* options;
        // libcurl takes a plain C function pointer, so the state travels through the user pointer.
        // Returning anything other than size * count would make libcurl abort the transfer with a
        // write error.
        static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
            auto* sink = static_cast<Sink*>(user);
            sink->body->append(data, size * count);
            if (sink->options->on_received) sink->options->on_received(sink->body->size());
            return size * count;
        }
    };
    Fetched fetched;
    Sink sink{&fetched.body, &options};
    CurlEasy curl(curl_easy_init());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Replaces only the method word: libcurl still treats the transfer as a GET, so a "POST" sent
    // this way carries no body.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, options.method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Sink::write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    // A proxy from the environment would turn every answer into its own.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, options.timeout_ms);
    if (options.low_speed_abort) {
        // Under 1 byte per second for 1 second ends the transfer with CURLE_OPERATION_TIMEDOUT.
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 1L);
    }
    fetched.code = curl_easy_perform(curl.get());
    // After followed redirects this is the status of the last response, so a 301 leading to a 200
    // reports 200.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &fetched.declared_length);
    const char* redirect = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &redirect);
    // The string belongs to the curl handle and dies with it on return, hence the copy.
    if (redirect) fetched.redirect_url = redirect;
    return fetched;
}

// Bytes that no header or error text could be mistaken for, longer than the
// server's 256 KiB block so that files are read in more than one piece.
std::string make_payload() {
    std::string payload(300'000, '\0');
    // The fixed seed makes every call return the same bytes.
    std::uint32_t state = 12345;
    for (char& byte : payload) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        // The arithmetic wraps modulo 2^32: the first state is 87628868, so the first byte is 5.
        byte = static_cast<char>(state >> 24);
    }
    return payload;
}

using Mode = ServeBehaviour::Mode;

TEST(ModelServerTest, EachModeAnswersAsDeclared) {
    enum class Source { Memory, File };
    // What Content-Length must say: the full payload size even if fewer bytes follow, nothing at
    // all, or the size of the short text actually received.
    enum class Length { Whole, None, OfBody };
    struct Case {
        const char* label;  // also the route's name, so a URL path segment
        ServeBehaviour behaviour;
        Source source;
        CURLcode code;
        long status;
        Length length;
        std::size_t payload_bytes;  // the body is this prefix of the payload; 0 for text answers
        bool low_speed_abort = false;
    };
    const std::string payload = make_payload();
    const std::size_t all = payload.size();
    // The file cut at 270000 takes the 262144-byte first block whole and 7856 bytes of the second,
    // so it covers trimming a later block. "redirect-default" leaves status at 200, which the
    // server turns into 302; its target is never contacted because redirects are not followed
    // here.
    const Case cases[] = {
        {"normal", {}, Source::Memory, CURLE_OK, 200, Length::Whole, all},
        {"normal-file", {}, Source::File, CURLE_OK, 200, Length::Whole, all},
        {"no-length", {.mode = Mode::NoLength}, Source::Memory, CURLE_OK, 200, Length::None, all},
        {"no-length-file", {.mode = Mode::NoLength}, Source::File, CURLE_OK, 200, Length::None, all},
        {"end-early", {.mode = Mode::EndEarly, .cut_at = 1000}, Source::Memory, CURLE_PARTIAL_FILE, 200,
         Length::Whole, 1000},
        {"end-early-file-past-a-block", {.mode = Mode::EndEarly, .cut_at = 270'000}, Source::File,
         CURLE_PARTIAL_FILE, 200, Length::Whole, 270'000},
        // libcurl judges the speed over the last few seconds, so every byte
        // before the stall delays the low-speed abort by about a second.
        {"stall", {.mode = Mode::Stall, .cut_at = 1}, Source::Memory, CURLE_OPERATION_TIMEDOUT, 200, Length::Whole,
         1, true},
        {"status-404", {.mode = Mode::Status, .status = 404}, Source::Memory, CURLE_OK, 404, Length::OfBody, 0},
        {"status-500", {.mode = Mode::Status, .status = 500}, Source::File, CURLE_OK, 500, Length::OfBody, 0},
        {"redirect-default", {.mode = Mode::Redirect, .location = "http://127.0.0.1:9/elsewhere/x.gguf"},
         Source::Memory, CURLE_OK, 302, Length::OfBody, 0},
        {"redirect-307-to-a-path", {.mode = Mode::Redirect, .status = 307, .location = "/models/other.gguf"},
         Source::Memory, CURLE_OK, 307, Length::OfBody, 0},
    };

    TempDir dir;
    const auto file = dir / "payload.bin";
    write_file(file, payload);
    // Declared after dir so that it is destroyed first: its threads are joined before the
    // directory object goes away.
    LoopbackModelServer server;
    for (const Case& c : cases) {
        const std::string name = std::string(c.label) + ".gguf";
        if (c.source == Source::File)
            server.serve_file(name, file, c.behaviour);
        else
            server.serve(name, payload, c.behaviour);

        FetchOptions options;
        options.low_speed_abort = c.low_speed_abort;
        const Fetched got = fetch(server.base_url() + name, options);
        EXPECT_EQ(got.code, c.code) << c.label << ": " << curl_easy_strerror(got.code);
        EXPECT_EQ(got.status, c.status) << c.label;
        if (c.payload_bytes > 0) {
            // Compared inside EXPECT_TRUE so that a mismatch prints a size instead of up to 300000
            // binary bytes.
            EXPECT_TRUE(got.body == payload.substr(0, c.payload_bytes))
                << c.label << ": got " << got.body.size() << " bytes";
        } else {
            EXPECT_FALSE(got.body.empty()) << c.label;
            // The text answers are tiny ("404 Not Found" and a newline is 14 bytes), so this bound
            // shows that the payload was not sent in their place.
            EXPECT_LT(got.body.size(), 100u) << c.label;
        }
        switch (c.length) {
            case Length::Whole: EXPECT_EQ(got.declared_length, static_cast<curl_off_t>(all)) << c.label; break;
            case Length::None: EXPECT_EQ(got.declared_length, -1) << c.label; break;
            case Length::OfBody:
                EXPECT_EQ(got.declared_length, static_cast<curl_off_t>(got.body.size())) << c.label;
                break;
        }
        if (c.behaviour.mode == Mode::Redirect) {
            const std::string& location = c.behaviour.location;
            // A path-only Location is resolved against the origin of the request, so the server's
            // own port has to appear in the result.
            const std::string expected = location.starts_with("/")
                                             ? "http://127.0.0.1:" + std::to_string(server.port()) + location
                                             : location;
            EXPECT_EQ(got.redirect_url, expected) << c.label;
        }
        // Relies on labels being unique. The server records a request before answering it, so the
        // count is settled once fetch() returns.
        EXPECT_EQ(server.request_count(name), 1u) << c.label;
    }
}

TEST(ModelServerTest, RoutesCanBeReplacedAndRemovedAndEveryRequestIsRecorded) {
    LoopbackModelServer server;
    const std::string base = server.base_url();
    EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(server.port()) + "/models/");

    server.serve("model-manifest.json", "{\"v\":1}");
    EXPECT_EQ(fetch(base + "model-manifest.json").body, "{\"v\":1}");
    server.serve("model-manifest.json", "{\"v\":2}");
    // The query string must affect neither the route lookup nor the recorded name.
    EXPECT_EQ(fetch(base + "model-manifest.json?fresh=1").body, "{\"v\":2}");
    server.remove("model-manifest.json");
    EXPECT_EQ(fetch(base + "model-manifest.json").status, 404);
    EXPECT_EQ(fetch(base + "never-served.gguf").status, 404);

    server.serve("main-s.gguf", "weights");
    const Fetched post = fetch(base + "main-s.gguf", {.method = "POST"});
    EXPECT_EQ(post.status, 405);
    EXPECT_NE(post.body, "weights");

    server.serve("old.gguf", {}, {.mode = Mode::Redirect, .status = 301, .location = "/models/main-s.gguf"});
    const Fetched followed = fetch(base + "old.gguf", {.follow_redirects = true});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "weights");

    EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/elsewhere").status, 404);

    // One entry per request in order, including the 404s and the 405. The second "main-s.gguf" is
    // the followed redirect, and "/elsewhere" keeps its slash because it lies outside /models/.
    const std::vector<std::string> expected = {
        "model-manifest.json", "model-manifest.json", "model-manifest.json", "never-served.gguf",
        "main-s.gguf",         "old.gguf",            "main-s.gguf",         "/elsewhere",
    };
    EXPECT_EQ(server.requests(), expected);
    EXPECT_EQ(server.request_count("model-manifest.json"), 3u);
    EXPECT_EQ(server.request_count("main-s.gguf"), 2u);
}

// Waits, without a clock, until a client's write callback has seen `bytes`.
class ReceivedBytes {
public:
    void update(std::size_t received) {
        std::lock_guard lock(m_mutex);
        // Replaces rather than adds, since on_received already reports the running total.
        m_received = received;
        m_changed.notify_all();
    }
    void wait_for(std::size_t bytes) {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before sleeping, so an update that came first is not missed; >=
        // allows for libcurl delivering the bytes in pieces of any size.
        m_changed.wait(lock, [&] { return m_received >= bytes; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_received = 0;  // guarded by m_mutex
};

TEST(ModelServerTest, AStalledResponseEndsOnReleaseOrDestruction) {
    enum class End { ReleaseStalls, DestroyServer };
    for (const End end : {End::ReleaseStalls, End::DestroyServer}) {
        const char* label = end == End::ReleaseStalls ? "release_stalls" : "destruction";
        const std::string payload = make_payload();
        auto server = std::make_unique<LoopbackModelServer>();
        server->serve("main-s.gguf", payload, {.mode = Mode::Stall, .cut_at = 1000});

        ReceivedBytes received;
        Fetched got;
        // The URL is built on this thread and captured by value, so the client never touches the
        // server pointer that may be reset below. got is read only after join().
        std::thread client([&, url = server->base_url() + "main-s.gguf"] {
            got = fetch(url, {.on_received = [&](std::size_t n) { received.update(n); }});
        });
        // Once these bytes have arrived, the server has already noted the release generation for
        // this request. A release then raises it from 0 to 1, which ends the stall; released
        // before the request was recorded, it would have no effect on it.
        received.wait_for(1000);
        if (end == End::ReleaseStalls)
            server->release_stalls();
        else
            server.reset();
        client.join();

        // The server closes after 1000 of the 300000 bytes it declared, which libcurl reports as a
        // partial file.
        EXPECT_EQ(got.code, CURLE_PARTIAL_FILE) << label << ": " << curl_easy_strerror(got.code);
        EXPECT_TRUE(got.body == payload.substr(0, 1000)) << label << ": got " << got.body.size() << " bytes";
        // Null after the destruction case, so the second stall is tried only after a release.
        if (server) {
            // A stall begun after the release stalls again: the transfer
            // cannot complete, however long it is given.
            const Fetched again = fetch(server->base_url() + "main-s.gguf", {.timeout_ms = 500});
            // A timeout, not a partial file, shows that the connection was still held open when
            // the client gave up.
            EXPECT_EQ(again.code, CURLE_OPERATION_TIMEDOUT) << label;
        }
    }
}

TEST(ModelServerTest, DestructionEndsAResponseTheClientStoppedReading) {
    // Larger than any loopback socket buffers, so the server is stuck in send.
    TempDir dir;
    const auto file = dir / "big.bin";
    write_file(file, "");
    // Extends the empty file to 268435456 bytes without writing them out; the added range reads as
    // zeros.
    std::filesystem::resize_file(file, 256u << 20);

    auto server = std::make_unique<LoopbackModelServer>();
    server->serve_file("big.gguf", file);

    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port());
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The closing blank line matters: the server keeps reading until it has seen one.
    const std::string request = "GET /models/big.gguf HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // The first byte of the answer shows the request is being served.
    char first = 0;
    ASSERT_EQ(::recv(client.get(), &first, 1, 0), 1);
    EXPECT_EQ(first, 'H');

    // The destructor makes the stop pipe readable, which wakes the connection thread from its wait
    // for socket space; send() then returns false, the handler returns and the socket closes.
    server.reset();  // must return although the client reads nothing more

    // The connection was cut: reading on ends well before the whole file.
    std::size_t total = 1;
    std::vector<char> buffer(1 << 20);
    // Bytes already in the socket buffers can still arrive. The loop ends on an orderly close (0)
    // as well as on a reset (-1), since either may follow the cut.
    for (ssize_t got; (got = ::recv(client.get(), buffer.data(), buffer.size(), 0)) > 0;)
        total += static_cast<std::size_t>(got);
    // total includes the response headers and the byte read earlier, and must still stay below the
    // file size alone.
    EXPECT_LT(total, std::size_t{256} << 20);
}

}  // namespace
}  // namespace quillon::testing
