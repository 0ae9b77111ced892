#include "support/model_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <list>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::testing {

// Immutable once made: a connection keeps the route it looked up even when
// the name is served again or removed meanwhile.
struct LoopbackModelServer::Route {
    std::string body;            // used when file is empty
    std::filesystem::path file;  // opened at each request
    ServeBehaviour behaviour;
};

namespace {

constexpr std::string_view kBasePath = "/models/";
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kBlockBytes = 256 * 1024;

[[noreturn]] void throw_errno(const char* call) { throw std::system_error(errno, std::generic_category(), call); }

// One accepted socket, non-blocking, so that every wait goes through poll()
// together with the server's stop pipe: neither a silent client nor one that
// stopped reading can keep a thread past the server's destruction.
class Connection {
public:
    Connection(UniqueFd socket, int stop_fd) : m_socket(std::move(socket)), m_stop_fd(stop_fd) {}

    // The request line and headers, up to and including the blank line;
    // nullopt when the client goes away, sends too much or the server stops.
    std::optional<std::string> read_head() {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (head.size() > kMaxHeadBytes) return std::nullopt;
            const ssize_t got = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
            if (got > 0) {
                head.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                return std::nullopt;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait_for(POLLIN)) return std::nullopt;
            } else if (errno != EINTR) {
                return std::nullopt;
            }
        }
        return head;
    }

    // False when the client went away or the server stops.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait_for(POLLOUT)) return false;
            } else if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }

private:
    // True when the socket is ready (or failed, which the next call reports),
    // false when the server stops first.
    bool wait_for(short events) {
        pollfd fds[2] = {{m_socket.get(), events, 0}, {m_stop_fd, POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    UniqueFd m_socket;
    int m_stop_fd;
};

// The bytes of one response body: the route's text, or a file read block by
// block at the offsets asked for.
class Body {
public:
    explicit Body(const std::string& text) : m_text(&text), m_size(text.size()) {}
    Body(UniqueFd file, std::uint64_t size) : m_file(std::move(file)), m_size(size), m_buffer(kBlockBytes) {}

    std::uint64_t size() const { return m_size; }

    // Up to kBlockBytes bytes from offset (below size()); empty on a read
    // error or when the file shrank under us.
    std::string_view block(std::uint64_t offset) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, m_size - offset));
        if (m_text) return std::string_view(*m_text).substr(static_cast<std::size_t>(offset), want);
        while (true) {
            const ssize_t got = ::pread(m_file.get(), m_buffer.data(), want, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return {};
            return std::string_view(m_buffer.data(), static_cast<std::size_t>(got));
        }
    }

private:
    const std::string* m_text = nullptr;
    UniqueFd m_file;
    std::uint64_t m_size;
    std::vector<char> m_buffer;
};

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

std::string status_line(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
}

// A complete short text answer: errors, redirects and the like.
std::string text_response(int status, const std::string& extra_headers = {}, const std::string& text = {}) {
    const std::string body = text.empty() ? std::to_string(status) + " " + reason_phrase(status) + "\n" : text + "\n";
    return status_line(status) + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n" + body;
}

// Sends body bytes [0, count), as HTTP chunks when chunked. False when the
// client went away, the file could not be read or the server stops.
bool send_body(Connection& connection, Body& body, std::uint64_t count, bool chunked) {
    char size_line[32];
    for (std::uint64_t offset = 0; offset < count;) {
        std::string_view piece = body.block(offset);
        if (piece.empty()) return false;
        piece = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), count - offset)));
        if (chunked) {
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
            if (!connection.send(size_line)) return false;
        }
        if (!connection.send(piece)) return false;
        if (chunked && !connection.send("\r\n")) return false;
        offset += piece.size();
    }
    return !chunked || connection.send("0\r\n\r\n");
}

struct RequestLine {
    std::string method;
    std::string path;  // without the query string
};

std::optional<RequestLine> parse_request_line(const std::string& head) {
    const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
    std::string_view target = line.substr(first + 1, second - first - 1);
    // An absolute-form target (sent through proxies) carries the origin first.
    if (target.starts_with("http://")) {
        const std::size_t path_start = target.find('/', 7);
        target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
    }
    target = target.substr(0, target.find('?'));
    if (target.empty() || target.front() != '/') return std::nullopt;
    return RequestLine{std::string(line.substr(0, first)), std::string(target)};
}

}  // namespace

LoopbackModelServer::LoopbackModelServer() {
    m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!m_listener) throw_errno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throw_errno("bind");
    if (::listen(m_listener.get(), SOMAXCONN) != 0) throw_errno("listen");
    socklen_t length = sizeof address;
    if (::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw_errno("getsockname");
    m_port = ntohs(address.sin_port);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) throw_errno("pipe2");
    m_stop_read = UniqueFd(pipe_fds[0]);
    m_stop_write = UniqueFd(pipe_fds[1]);

    m_accept_thread = std::thread([this] { accept_loop(); });
}

LoopbackModelServer::~LoopbackModelServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stall_changed.notify_all();
    // Never read: the pipe stays readable, which every poll treats as "stop".
    const char byte = 1;
    while (::write(m_stop_write.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    m_accept_thread.join();
}

std::string LoopbackModelServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(kBasePath);
}

std::uint16_t LoopbackModelServer::port() const { return m_port; }

void LoopbackModelServer::serve(const std::string& name, std::string body, ServeBehaviour behaviour) {
    auto route = std::make_shared<const Route>(Route{std::move(body), {}, std::move(behaviour)});
    std::lock_guard lock(m_mutex);
    m_routes[name] = std::move(route);
}

void LoopbackModelServer::serve_file(const std::string& name, const std::filesystem::path& file,
                                     ServeBehaviour behaviour) {
    auto route = std::make_shared<const Route>(Route{{}, file, std::move(behaviour)});
    std::lock_guard lock(m_mutex);
    m_routes[name] = std::move(route);
}

void LoopbackModelServer::remove(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_routes.erase(name);
}

void LoopbackModelServer::release_stalls() {
    {
        std::lock_guard lock(m_mutex);
        ++m_release_generation;
    }
    m_stall_changed.notify_all();
}

std::vector<std::string> LoopbackModelServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t LoopbackModelServer::request_count(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count(m_requests.begin(), m_requests.end(), name));
}

void LoopbackModelServer::accept_loop() {
    // Only this thread touches the workers; the list's destruction at the end
    // of the loop joins the ones still running.
    struct Worker {
        std::atomic<bool> finished{false};
        std::thread thread;
        ~Worker() {
            if (thread.joinable()) thread.join();
        }
    };
    std::list<Worker> workers;

    pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_stop_read.get(), POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;

        UniqueFd socket(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) {
            // Out of descriptors or memory: the listener stays readable, so
            // back off a little instead of spinning (and still notice a stop).
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                pollfd stop{m_stop_read.get(), POLLIN, 0};
                ::poll(&stop, 1, 10);
            }
            continue;
        }

        workers.remove_if([](const Worker& worker) { return worker.finished.load(); });
        Worker& worker = workers.emplace_back();
        try {
            worker.thread = std::thread([this, &worker, socket = std::move(socket)]() mutable {
                try {
                    handle(std::move(socket));
                } catch (...) {
                    // A test fixture's connection ends with its client seeing
                    // a closed socket; the process goes on.
                }
                worker.finished = true;
            });
        } catch (const std::system_error&) {
            workers.pop_back();  // no thread: the socket closes and the client sees it
        }
    }
}

void LoopbackModelServer::handle(UniqueFd socket) {
    Connection connection(std::move(socket), m_stop_read.get());
    const std::optional<std::string> head = connection.read_head();
    if (!head) return;
    const std::optional<RequestLine> request = parse_request_line(*head);
    if (!request) {
        connection.send(text_response(400));
        return;
    }

    const std::string name =
        request->path.starts_with(kBasePath) ? request->path.substr(kBasePath.size()) : request->path;
    std::uint64_t generation = 0;
    std::shared_ptr<const Route> route;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(name);
        generation = m_release_generation;
        const auto found = m_routes.find(name);
        if (found != m_routes.end()) route = found->second;
    }

    if (request->method != "GET") {
        connection.send(text_response(405, "Allow: GET\r\n"));
        return;
    }
    if (!route) {
        connection.send(text_response(404));
        return;
    }

    const ServeBehaviour& behaviour = route->behaviour;
    using Mode = ServeBehaviour::Mode;
    if (behaviour.mode == Mode::Status) {
        connection.send(text_response(behaviour.status));
        return;
    }
    if (behaviour.mode == Mode::Redirect) {
        const int status = behaviour.status == 200 ? 302 : behaviour.status;
        connection.send(text_response(status, "Location: " + behaviour.location + "\r\n"));
        return;
    }

    std::optional<Body> body;
    if (route->file.empty()) {
        body.emplace(route->body);
    } else {
        UniqueFd file(::open(route->file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (!file || ::fstat(file.get(), &info) != 0) {
            const std::string reason = std::generic_category().message(errno);
            connection.send(text_response(500, {}, "open(" + route->file.string() + "): " + reason));
            return;
        }
        body.emplace(std::move(file), static_cast<std::uint64_t>(info.st_size));
    }

    const bool chunked = behaviour.mode == Mode::NoLength;
    std::string headers = status_line(200) + "Content-Type: application/octet-stream\r\n";
    headers += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                       : "Content-Length: " + std::to_string(body->size()) + "\r\n";
    headers += "Connection: close\r\n\r\n";
    if (!connection.send(headers)) return;

    const bool cut = behaviour.mode == Mode::EndEarly || behaviour.mode == Mode::Stall;
    const std::uint64_t count = cut ? std::min(behaviour.cut_at, body->size()) : body->size();
    if (!send_body(connection, *body, count, chunked)) return;

    if (behaviour.mode == Mode::Stall) {
        // The bytes so far are on their way; hold the connection open, silent,
        // until release_stalls() or the destructor.
        std::unique_lock lock(m_mutex);
        m_stall_changed.wait(lock, [&] { return m_stopping || m_release_generation > generation; });
    }
    // Returning closes the socket: an orderly end (FIN) after the last byte,
    // which a client reading a declared length sees as a short body.
}

}  // namespace quillon::testing
