#include "e2e/virtual_display.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "common/unique_fd.h"

extern char** environ;

namespace quillon::testing {

Result<VirtualDisplay> VirtualDisplay::start() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return make_error(std::string("pipe: ") + std::strerror(errno));
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // Xvfb writes the display number it chose to this descriptor once it
    // accepts connections; the child gets it as descriptor 3, open across exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 3);
    // Its lines about display numbers already taken, tried on the way to a
    // free one, would only crowd the test's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "Xvfb";
    // -noreset: the server keeps its root window's properties (the X
    // resources set below) when its last client goes, between two programs.
    std::string displayfd = "-displayfd", fd = "3", screen = "-screen", number = "0", size = "1280x1024x24",
                nolisten = "-nolisten", tcp = "tcp", noreset = "-noreset";
    char* argv[] = {program.data(), displayfd.data(), fd.data(), screen.data(), number.data(), size.data(),
                    nolisten.data(), tcp.data(), noreset.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return make_error("Xvfb: " + std::string(std::strerror(spawned)));
    write_end = UniqueFd();

    VirtualDisplay display(pid, {});
    std::string digits;
    for (;;) {
        pollfd ready{read_end.get(), POLLIN, 0};
        if (poll(&ready, 1, 30'000) <= 0) return make_error("Xvfb gave no display number within 30 s");
        char c = 0;
        const auto got = read(read_end.get(), &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n') break;
        digits += c;
    }
    if (digits.empty()) return make_error("Xvfb ended before it gave a display number");
    display.m_name = ":" + digits;
    return display;
}

Result<void> VirtualDisplay::set_resources(const std::string& resources) const {
    Display* display = XOpenDisplay(m_name.c_str());
    if (!display) return make_error("cannot open the display " + m_name);
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(display, False);
    XCloseDisplay(display);
    return {};
}

VirtualDisplay::VirtualDisplay(VirtualDisplay&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_name(std::move(other.m_name)) {}

VirtualDisplay& VirtualDisplay::operator=(VirtualDisplay&& other) noexcept {
    if (this != &other) {
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_name = std::move(other.m_name);
    }
    return *this;
}

VirtualDisplay::~VirtualDisplay() { stop(); }

void VirtualDisplay::stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

}  // namespace quillon::testing
