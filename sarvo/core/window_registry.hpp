#pragma once

// Private to sarvo_core: the registry of the application's open windows, by label.

#include "runtime.hpp"
#include "sarvo/base/result.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo::detail {

// One window in the registry. `native` is touched on the main thread only; `open` from any.
struct WindowEntry {
    explicit WindowEntry(std::string window_label) : label(std::move(window_label)) {}
    const std::string label;
    std::unique_ptr<NativeWindow> native;
    std::atomic<bool> open{true};
};

// The open windows, in build order, at most one per label: a label stays taken from the start
// of its window's build until the window has closed. Lookups run under the registry's lock on
// any thread; windows are added and removed on the main thread, and the lock is never held
// while a window is built or destroyed.
class WindowRegistry {
public:
    // The open window with this label, or null.
    std::shared_ptr<WindowEntry> find(std::string_view label) const;
    // Every open window, in the order they were built.
    std::vector<std::shared_ptr<WindowEntry>> entries() const;

    // Main thread: builds a window under `label` with `make`, which runs without the lock while
    // the label is held for it. Fails when the label is taken ("a window with the label `L`
    // already exists") or when `make` fails; an exception of `make` passes through, and in
    // every case the label is free again unless the window was added.
    [[nodiscard]] Result<std::shared_ptr<WindowEntry>>
    add(const std::string& label,
        const std::function<Result<std::unique_ptr<NativeWindow>>()>& make);

    struct Removed {
        bool found = false;
        bool kept_native = false; // a native object waits for `drop_removed_natives`
        bool last = false;        // no window is left, none is being built
    };
    // Main thread: takes the window with this label out and marks it closed. Its native object
    // is kept until `drop_removed_natives`, since the backend may report the close from inside
    // a call on that very object.
    Removed remove(std::string_view label);
    // Main thread: destroys the native objects of the windows removed so far.
    void drop_removed_natives();

    // Main thread, at shutdown: closes every window and destroys every native object.
    void close_all();

private:
    void release(const std::string& label);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<WindowEntry>> m_entries; // under m_mutex
    std::set<std::string, std::less<>> m_building;       // under m_mutex: labels being built
    std::vector<std::unique_ptr<NativeWindow>> m_removed_natives; // main thread only
};

} // namespace sarvo::detail
