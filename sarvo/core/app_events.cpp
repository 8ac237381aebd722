// Events: listeners by event name, called on the main thread; menu items delivered to the
// application's menu-event handler.

#include "sarvo/core/app.hpp"
#include "sarvo/core/app_inner.hpp"

#include <utility>

namespace sarvo {

namespace {

bool valid_event_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

void detail::AppInner::on_menu_item(const std::string& id) {
    if (!menu_handler) {
        return;
    }
    try {
        menu_handler(handle(), MenuEvent{id});
    } catch (...) {
        // A handler's failure must not end the event loop.
        report_caught_failure("the menu-event handler for `" + id + "`");
    }
}

EventId AppHandle::listen(std::string event, std::function<void(const Event&)> listener) const {
    check_handle(m_inner);
    std::lock_guard lock(m_inner->listeners_mutex);
    if (m_inner->shut_down.load()) {
        return 0;
    }
    EventId id = m_inner->next_listener++;
    m_inner->listeners.emplace(id, detail::Listener{std::move(event), std::move(listener)});
    return id;
}

void AppHandle::unlisten(EventId id) const {
    check_handle(m_inner);
    std::function<void(const Event&)> dropped;
    std::lock_guard lock(m_inner->listeners_mutex);
    auto it = m_inner->listeners.find(id);
    if (it != m_inner->listeners.end()) {
        dropped = std::move(it->second.callback);
        m_inner->listeners.erase(it);
    }
}

Status AppHandle::emit(std::string event, std::string payload_json) const {
    check_handle(m_inner);
    if (!valid_event_name(event)) {
        return fail("invalid event name `" + event +
                    "`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
    }
    std::weak_ptr<detail::AppInner> weak = m_inner;
    return m_inner->post([weak, event = std::move(event), payload = std::move(payload_json)] {
        auto app = weak.lock();
        if (!app) {
            return;
        }
        // Listeners are called outside the lock, so they may listen or unlisten themselves.
        std::vector<std::function<void(const Event&)>> callbacks;
        {
            std::lock_guard lock(app->listeners_mutex);
            for (const auto& [id, listener] : app->listeners) {
                if (listener.event == event) {
                    callbacks.push_back(listener.callback);
                }
            }
        }
        Event delivered{event, payload};
        for (const auto& callback : callbacks) {
            try {
                callback(delivered);
            } catch (...) {
                report_caught_failure("a listener of the event `" + event + "`");
            }
        }
    });
}

} // namespace sarvo
