// The window registry: at most one open window per label, looked up under its lock from any
// thread, filled on the main thread as windows are built and emptied as they close.

#include "sarvo/core/app.hpp"
#include "sarvo/core/app_inner.hpp"

#include <utility>

namespace sarvo {

namespace detail {

std::shared_ptr<WindowEntry> AppInner::find_entry(std::string_view label) const {
    std::lock_guard lock(registry_mutex);
    for (const auto& entry : registry) {
        if (entry->label == label) {
            return entry;
        }
    }
    return nullptr;
}

Result<Window> AppInner::build_window(WindowSpec spec) {
    if (shut_down.load()) {
        return fail(std::string(k_loop_gone));
    }
    if (!ready.load()) {
        return fail("windows can be built only once the event loop runs");
    }
    if (spec.label.empty()) {
        return fail("a window label must not be empty");
    }
    {
        std::lock_guard lock(registry_mutex);
        bool in_use = reserved_labels.count(spec.label) != 0;
        for (const auto& entry : registry) {
            in_use = in_use || entry->label == spec.label;
        }
        if (in_use) {
            return fail("a window with the label `" + spec.label + "` already exists");
        }
        // Held while the backend opens the window, without the lock.
        reserved_labels.insert(spec.label);
    }
    Result<std::unique_ptr<NativeWindow>> native = runtime->create_window(spec);
    std::lock_guard lock(registry_mutex);
    reserved_labels.erase(spec.label);
    if (!native) {
        return fail(native.error());
    }
    if (!*native) {
        return fail("the backend gave no window for `" + spec.label + "`");
    }
    auto entry = std::make_shared<WindowEntry>(spec.label);
    entry->native = std::move(*native);
    registry.push_back(entry);
    return Window(shared_from_this(), std::move(entry));
}

void AppInner::on_window_closed(const std::string& label) {
    std::shared_ptr<WindowEntry> entry;
    bool last = false;
    {
        std::lock_guard lock(registry_mutex);
        for (auto it = registry.begin(); it != registry.end(); ++it) {
            if ((*it)->label == label) {
                entry = *it;
                registry.erase(it);
                break;
            }
        }
        last = entry != nullptr && registry.empty() && reserved_labels.empty();
    }
    if (!entry) {
        return;
    }
    entry->open.store(false);
    // The backend may report the close from inside a call on this very window, so the native
    // object is kept until a later task of the loop (or the shutdown) drops it.
    if (entry->native) {
        closed_natives.push_back(std::move(entry->native));
        auto self = weak_from_this();
        (void)post([self] {
            if (auto app = self.lock()) {
                app->closed_natives.clear();
            }
        });
    }
    if (last) {
        runtime->exit(0);
    }
}

} // namespace detail

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    check_handle(m_inner);
    if (auto entry = m_inner->find_entry(label)) {
        return m_inner->window_handle(std::move(entry));
    }
    return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
    check_handle(m_inner);
    std::vector<std::shared_ptr<detail::WindowEntry>> entries;
    {
        std::lock_guard lock(m_inner->registry_mutex);
        entries = m_inner->registry;
    }
    std::vector<Window> result;
    for (auto& entry : entries) {
        result.push_back(m_inner->window_handle(std::move(entry)));
    }
    return result;
}

} // namespace sarvo
