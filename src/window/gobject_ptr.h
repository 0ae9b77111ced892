#pragma once

// Owning pointers for GLib and GObject handles, so that every reference we
// take is released on every path.

#include <memory>

#include <glib-object.h>

namespace quillon::window {

struct GObjectUnref {
    void operator()(gpointer object) const { if (object) g_object_unref(object); }
};

// Owns one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// Owns a string or block allocated with g_malloc.
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const { if (bytes) g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

}  // namespace quillon::window
