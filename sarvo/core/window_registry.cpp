/*
 * Keeps the open windows in a locked list, plus a set of labels whose windows are still being
 * built, so that a label is reserved before the slow native build runs outside the lock. `add`
 * reserves the label, builds, then moves the label from the build set to the list in one locked
 * step. `remove` takes the entry out and parks its native object in a main-thread list, which
 * `drop_removed_natives` empties later. `find` and `entries` hand out shared pointers, so an entry
 * outlives its removal for as long as a caller holds it.
 */
#include "window_registry.hpp"

#include <utility>

namespace sarvo::detail {

std::shared_ptr<WindowEntry> WindowRegistry::find(std::string_view label) const {
    std::lock_guard lock(m_mutex);
    // Linear scan that returns the first match; labels are unique, so there is at most one.
    for (const auto& entry : m_entries) {
        if (entry->label == label) {
            return entry;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<WindowEntry>> WindowRegistry::entries() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy of the pointer list: a snapshot that later adds and removes leave unchanged.
    return m_entries;
}

Result<std::shared_ptr<WindowEntry>>
WindowRegistry::add(const std::string& label,
                    const std::function<Result<std::unique_ptr<NativeWindow>>()>& make) {
    {
        std::lock_guard lock(m_mutex);
        // A label is taken while its window is being built as well as while it is open, so a
        // second `add` during a build fails too.
        bool in_use = m_building.count(label) != 0;
        for (const auto& entry : m_entries) {
            in_use = in_use || entry->label == label;
        }
        if (in_use) {
            return fail("a window with the label `" + label + "` already exists");
        }
        m_building.insert(label);
    }
    // Built without the lock; a throw gives the label back before it passes on.
    Result<std::unique_ptr<NativeWindow>> native = [&] {
        try {
            return make();
        } catch (...) {
            release(label);
            throw;
        }
    }();
    // Two failures: `make` returned an error, or it succeeded with a null pointer. Both free the
    // reservation before returning.
    if (!native || !*native) {
        release(label);
        if (!native) {
            return fail(std::move(native.error()));
        }
        return fail("the backend gave no window for `" + label + "`");
    }
    auto entry = std::make_shared<WindowEntry>(label);
    entry->native = std::move(*native);
    // The label passes from the build to the open window in one step, so the registry never
    // looks empty in between.
    std::lock_guard lock(m_mutex);
    m_building.erase(label);
    m_entries.push_back(entry);
    return entry;
}

void WindowRegistry::release(const std::string& label) {
    std::lock_guard lock(m_mutex);
    m_building.erase(label);
}

WindowRegistry::Removed WindowRegistry::remove(std::string_view label) {
    Removed removed;
    std::shared_ptr<WindowEntry> entry;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if ((*it)->label == label) {
                entry = *it;
                m_entries.erase(it);
                break;
            }
        }
        // Computed under the same lock as the erase. A build in progress keeps it false: removing
        // the only open window while another label builds gives found true and last false.
        removed.last = entry != nullptr && m_entries.empty() && m_building.empty();
    }
    if (!entry) {
        return removed;
    }
    removed.found = true;
    // Holders of the entry obtained through `find` still keep it alive, but they now see it as
    // closed.
    entry->open.store(false);
    if (entry->native) {
        m_removed_natives.push_back(std::move(entry->native));
        removed.kept_native = true;
    }
    return removed;
}

void WindowRegistry::drop_removed_natives() {
    // Moved out first: a native object's destructor must not find the list half cleared.
    auto dropped = std::move(m_removed_natives);
    // A moved-from vector is valid but unspecified, so it is cleared explicitly. `dropped`
    // destroys the natives when the function returns.
    m_removed_natives.clear();
}

void WindowRegistry::close_all() {
    std::vector<std::shared_ptr<WindowEntry>> entries;
    {
        std::lock_guard lock(m_mutex);
        // Swapping under the lock leaves the list empty; the natives are then destroyed with the
        // lock released. `m_building` is left as it is.
        entries.swap(m_entries);
    }
    for (auto& entry : entries) {
        entry->open.store(false);
        entry->native.reset();
    }
    drop_removed_natives();
}

} // namespace sarvo::detail
