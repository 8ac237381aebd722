// Events: listeners by event name, called on the main thread; menu items delivered to the
// application's menu-event handler.

#include "app_inner.hpp"
#include "sarvo/core/app.hpp"

#include <utility>

namespace sarvo {

namespace {

// Accepts only a non-empty name made of ASCII letters, digits, "-", "/", ":" and "_"; for example
// "app:ready" passes and "my event" fails at the space, as does any non-ASCII byte.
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

// With no menu handler registered the item is ignored; after shutdown has reset the handlers,
// every later item is ignored too.
void detail::AppInner::on_menu_item(const std::string& id) {
    if (!m_handlers.menu) {
        return;
    }
    try {
        m_handlers.menu(handle(), MenuEvent{id});
    } catch (...) {
        // A handler's failure must not end the event loop.
        report_caught_failure("the menu-event handler for `" + id + "`");
    }
}

EventId AppHandle::listen(std::string event, std::function<void(const Event&)> listener) const {
    check_handle(m_inner);
    // After shutdown the bus is not reached and 0 is returned, the same id a closed bus gives.
    if (m_inner->is_shut_down()) {
        return 0;
    }
    return m_inner->event_bus().listen(std::move(event), std::move(listener));
}

void AppHandle::unlisten(EventId id) const {
    check_handle(m_inner);
    m_inner->event_bus().unlisten(id);
}

Status AppHandle::emit(std::string event, std::string payload_json) const {
    check_handle(m_inner);
    // The name is checked on the caller's thread, so a bad name fails at once and nothing is
    // queued.
    if (!valid_event_name(event)) {
        return fail("invalid event name `" + event +
                    "`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
    }
    // The queued task holds only a weak pointer, so a pending emit does not keep the application
    // alive; if it is gone when the task runs, the event is dropped.
    std::weak_ptr<detail::AppInner> weak = m_inner;
    return m_inner->post([weak, event = std::move(event), payload = std::move(payload_json)] {
        if (auto app = weak.lock()) {
            app->event_bus().deliver(Event{event, payload});
        }
    });
}

} // namespace sarvo
