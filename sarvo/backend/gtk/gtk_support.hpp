#pragma once

// Small helpers shared by the GTK backend's files: owners of GObject and GBytes references,
// and the backend's line on standard error.

#include <cstdio>
#include <glib-object.h>
#include <memory>
#include <string_view>

namespace sarvo::gtk {

// Owns one reference to a GObject.
template <class T> struct GObjectUnref {
    void operator()(T* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

inline void log_error(std::string_view text) {
    std::fprintf(stderr, "sarvo gtk: %.*s\n", static_cast<int>(text.size()), text.data());
}

} // namespace sarvo::gtk
