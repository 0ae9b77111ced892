/*
 * Decides by prefix which links may leave the window, and starts a program to open one.
 * open_in_system does not check the link itself, so callers apply one of the two tests first.
 */
#include "app/external_links.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace quillon::app {

bool vendor_link_allowed(std::string_view url, std::string_view vendor_host) {
    const std::string host(vendor_host);
    return url.starts_with("https://" + host + "/") || url.starts_with("https://www." + host + "/") ||
           url.starts_with("mailto:");
}

bool external_link_allowed(std::string_view url) {
    std::string lowered(url);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered.starts_with("https://") || lowered.starts_with("http://") || lowered.starts_with("mailto:");
}

Result<void> open_in_system(const std::string& url, const std::string& program) {
    std::string program_arg = program;
    std::string url_arg = url;
    char* argv[] = {program_arg.data(), url_arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH like the shell would, without a shell.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawnp returns the error number instead of setting errno.
    if (rc != 0) return make_error("open_url: " + std::system_category().message(rc));
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so it is repeated until the child is collected.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace quillon::app
