#!/usr/bin/env python3
"""Prints what a screen reader finds of one program through AT-SPI.

usage: atspi_tree.py PID [SECONDS]

Walks the accessibility tree of every application on the session's AT-SPI
bus whose process is PID or a child of it (WebKit draws the page in a web
process of its own, whose tree the window embeds), and prints one JSON list of
{"role", "name", "states"} for every object with a name or a role a person
meets (entries, buttons, regions, alerts, progress bars). Waits up to SECONDS
(10 by default) for the program to appear with its page in the tree.
"""

import json
import os
import sys
import time

import pyatspi

MEETS = {
    "entry", "text", "push button", "toggle button", "radio button", "check box", "combo box", "link",
    "landmark", "section", "alert", "progress bar", "status bar", "dialog", "alert dialog", "heading",
    "log", "status", "form", "panel", "document web", "frame", "notification", "list", "list item",
    "menu item", "spin button", "slider", "page tab", "tool bar", "separator", "label", "paragraph",
    "static", "article", "navigation",
}


def parents_of(pid):
    """The process ids from pid up to init."""
    chain = []
    while pid > 1:
        chain.append(pid)
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return chain


def walk(node, found, depth=0):
    if node is None or depth > 80:
        return
    try:
        role = node.getRoleName()
        name = node.name or ""
        states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
        count = node.childCount
    except Exception:  # an object that went away while it was read
        return
    if name or role in MEETS:
        found.append({"role": role, "name": name, "states": states})
    for i in range(min(count, 2000)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, found, depth + 1)


def ours(app, pid):
    try:
        return pid in parents_of(app.get_process_id())
    except Exception:
        return False


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(sys.argv[1])
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 10.0)
    found = []
    while True:
        found = []
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and ours(app, pid):
                walk(app, found)
        if any(f["role"] == "document web" for f in found) or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    json.dump(found, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
