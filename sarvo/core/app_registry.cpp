// The application's windows: building one into the registry, the report of a closed one (the
// last one ends the loop), and the handle's lookups.

#include "app_inner.hpp"
#include "sarvo/core/app.hpp"

#include <utility>

namespace sarvo {

namespace detail {

Result<Window> AppInner::build_window(WindowSpec spec) {
    if (is_shut_down()) {
        return fail(std::string(k_loop_gone));
    }
    if (m_stage.load() != Stage::ready) {
        return fail("windows can be built only once the event loop runs");
    }
    if (spec.label.empty()) {
        return fail("a window label must not be empty");
    }
    const std::string label = spec.label;
    auto entry = m_windows.add(label, [&] { return m_runtime->create_window(std::move(spec)); });
    if (!entry) {
        return fail(std::move(entry.error()));
    }
    return Window(shared_from_this(), std::move(*entry));
}

const OwnedImage* AppInner::default_icon_picture() {
    std::call_once(m_icon_once, [this] {
        auto usable = [](const std::optional<Image>& image) {
            return image && image->rgba != nullptr && image->width > 0 && image->height > 0 &&
                   image->size == std::size_t{image->width} * image->height * 4;
        };
        const std::optional<Image>& made = m_context.default_window_icon_picture;
        const std::optional<Image>& icon = m_context.default_window_icon;
        if (usable(made) && made->width <= k_max_window_icon_side &&
            made->height <= k_max_window_icon_side) {
            // Taken as it is: a picture this small is copied, never scaled.
            m_icon_picture = window_system_icon(made->rgba, made->width, made->height);
        } else if (usable(icon)) {
            m_icon_picture = window_system_icon(icon->rgba, icon->width, icon->height);
        }
    });
    return m_icon_picture ? &*m_icon_picture : nullptr;
}

void AppInner::on_window_closed(const std::string& label) {
    const WindowRegistry::Removed removed = m_windows.remove(label);
    if (!removed.found) {
        return;
    }
    if (removed.kept_native) {
        // Dropped by a later task of the loop (or the shutdown), not inside this report.
        auto self = weak_from_this();
        (void)post([self] {
            if (auto app = self.lock()) {
                app->m_windows.drop_removed_natives();
            }
        });
    }
    if (removed.last) {
        m_runtime->exit(0);
    }
}

} // namespace detail

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    check_handle(m_inner);
    if (auto entry = m_inner->windows().find(label)) {
        return m_inner->window_handle(std::move(entry));
    }
    return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
    check_handle(m_inner);
    std::vector<Window> result;
    for (auto& entry : m_inner->windows().entries()) {
        result.push_back(m_inner->window_handle(std::move(entry)));
    }
    return result;
}

} // namespace sarvo
