#pragma once

// An HTTP/1.1 server on 127.0.0.1 that stands in for the model server in
// download tests and the download benchmark. Real sockets: one accept thread
// and one thread per connection, so a stalled connection never holds up
// another. Every response carries "Connection: close" and the connection ends
// after it. Only GET is served (anything else gets 405); the query string of a
// target is dropped; names without a route get 404.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace quillon::testing {

struct ServeBehaviour {
    enum class Mode {
        Normal,    // 200, Content-Length, the whole body
        NoLength,  // 200, Transfer-Encoding: chunked (no declared length), the whole body
        EndEarly,  // 200, Content-Length of the whole body, sends `cut_at` bytes then closes the connection cleanly
        Stall,     // 200, Content-Length of the whole body, sends `cut_at` bytes then sends nothing more until
                   // the server is destroyed or release_stalls() is called (then closes)
        Status,    // answers `status` (e.g. 404, 500) with a short text body
        Redirect,  // answers `status` (default 302 when status is 200) with Location: `location` (absolute URL or path)
    };
    Mode mode = Mode::Normal;
    std::uint64_t cut_at = 0;  // clamped to the body's size
    int status = 200;
    std::string location;
};

class LoopbackModelServer {
public:
    // Binds 127.0.0.1 on a free port and starts serving. Throws
    // std::system_error when the socket cannot be set up.
    LoopbackModelServer();
    // Stops accepting, ends every connection (stalled ones included, and ones
    // whose client stopped reading) and joins every thread.
    ~LoopbackModelServer();
    LoopbackModelServer(const LoopbackModelServer&) = delete;
    LoopbackModelServer& operator=(const LoopbackModelServer&) = delete;

    // "http://127.0.0.1:{port}/models/": the base address the app prepends to
    // "model-manifest.json" and file names.
    std::string base_url() const;
    std::uint16_t port() const;

    // Routes are names relative to base_url() (e.g. "model-manifest.json",
    // "main-s.gguf"); serving a name again replaces it. A response already
    // under way keeps the body it started with. Any thread may call these.
    void serve(const std::string& name, std::string body, ServeBehaviour behaviour = {});
    // Streams the file from disk in blocks, opened at each request, so a
    // multi-hundred-megabyte file is never held in memory. A file that cannot
    // be opened answers 500 with the reason.
    void serve_file(const std::string& name, const std::filesystem::path& file, ServeBehaviour behaviour = {});
    // Later requests for name get 404.
    void remove(const std::string& name);
    // Ends every stalled response whose request arrived before this call: the
    // connection closes without the rest of the body. Requests arriving later
    // stall again if their route says so.
    void release_stalls();

    // Request targets received so far (relative to base_url() when below it,
    // the raw path otherwise), in arrival order, whatever the method. A request
    // is recorded before any byte of its response is sent.
    std::vector<std::string> requests() const;
    std::size_t request_count(const std::string& name) const;

private:
    struct Route;

    void accept_loop();
    void handle(UniqueFd socket);

    UniqueFd m_listener;
    // Becomes readable, and stays so, once the server stops; every poll in the
    // server watches it, so no thread blocks past shutdown.
    UniqueFd m_stop_read;
    UniqueFd m_stop_write;
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_stall_changed;                         // signalled on release and on stop
    std::map<std::string, std::shared_ptr<const Route>> m_routes;    // guarded by m_mutex
    std::vector<std::string> m_requests;                             // guarded by m_mutex
    std::uint64_t m_release_generation = 0;                          // guarded by m_mutex
    bool m_stopping = false;                                         // guarded by m_mutex

    std::thread m_accept_thread;  // last member: it starts after everything above exists
};

}  // namespace quillon::testing
