#pragma once

// Small helpers shared by the GTK backend's files: owners of GLib memory and GObject
// references, and the backend's line on standard error.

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

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

inline void log_error(std::string_view text) {
    std::fprintf(stderr, "sarvo gtk: %.*s\n", static_cast<int>(text.size()), text.data());
}

} // namespace sarvo::gtk
