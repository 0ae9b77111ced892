#pragma once

// An X display of the test's own (Xvfb), for the lifetime of the object.
//
// Window tests that share one display take the keyboard focus from each
// other: every window that opens is given the focus (there is no window
// manager to say otherwise), the one that had it goes inactive, and WebKit
// stops matching :focus there while the test still presses keys into it. A
// person's window keeps the focus while they type; a display per test gives
// each test's window the same.

#include <string>

#include <sys/types.h>

#include "common/result.h"

namespace quillon::testing {

class VirtualDisplay {
public:
    // Starts Xvfb on a free display number; the display's name (":N") or
    // why it could not start.
    static Result<VirtualDisplay> start();

    VirtualDisplay(VirtualDisplay&& other) noexcept;
    VirtualDisplay& operator=(VirtualDisplay&& other) noexcept;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

    const std::string& name() const { return m_name; }

    // Replaces the display's X resources (the root window's
    // RESOURCE_MANAGER, as xrdb sets it), which GTK reads for the settings
    // it has no settings daemon for: "Xft.dpi:\t192\n" is the desktop's
    // text at twice its usual size.
    Result<void> set_resources(const std::string& resources) const;

private:
    VirtualDisplay(pid_t pid, std::string name) : m_pid(pid), m_name(std::move(name)) {}
    void stop();

    pid_t m_pid = -1;
    std::string m_name;
};

}  // namespace quillon::testing
