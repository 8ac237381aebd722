/*
 * Keeps subscriptions in a map ordered by id under one mutex. `listen` hands out increasing ids,
 * `deliver` copies the matching callbacks under the lock and calls them after releasing it, and
 * `close` empties the map and refuses new subscriptions.
 */
#include "event_bus.hpp"

#include "sarvo/base/failure.hpp"

#include <utility>
#include <vector>

namespace sarvo::detail {

EventId EventBus::listen(std::string event, Callback callback) {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return 0;
    }
    // Ids start at 1 and only grow, so 0 stays free to mean "refused" and the map's order is the
    // subscription order.
    EventId id = m_next_id++;
    m_listeners.emplace(id, Listener{std::move(event), std::move(callback)});
    return id;
}

void EventBus::unlisten(EventId id) {
    // Declared first, so the callback is destroyed after the lock is released.
    Callback dropped;
    std::lock_guard lock(m_mutex);
    auto it = m_listeners.find(id);
    if (it != m_listeners.end()) {
        dropped = std::move(it->second.callback);
        m_listeners.erase(it);
    }
}

void EventBus::deliver(const Event& event) const {
    // Copies are called, so a listener removed during this delivery still runs this once.
    std::vector<Callback> callbacks;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, listener] : m_listeners) {
            if (listener.event == event.name) {
                callbacks.push_back(listener.callback);
            }
        }
    }
    for (const auto& callback : callbacks) {
        try {
            callback(event);
        } catch (...) {
            report_caught_failure("a listener of the event `" + event.name + "`");
        }
    }
}

void EventBus::close() {
    // The listeners are swapped out and destroyed when this function returns, after the lock is
    // released.
    std::map<EventId, Listener> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_listeners);
    }
}

} // namespace sarvo::detail
