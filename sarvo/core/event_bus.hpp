#pragma once

// Private to sarvo_core: the application's event listeners, by event name.

#include "sarvo/core/event.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace sarvo::detail {

// Listeners are added and removed on any thread and called on the main thread, outside the lock,
// so that a listener may listen or unlisten itself. Once closed, the bus holds no listener.
class EventBus {
public:
    using Callback = std::function<void(const Event&)>;

    // Subscribes `callback` to `event`; the subscription's id, or 0 once the bus is closed.
    EventId listen(std::string event, Callback callback);
    // Ends a subscription; an unknown id changes nothing.
    void unlisten(EventId id);
    // Main thread: calls the listeners of `event.name` in the order they subscribed; a listener
    // that throws is reported on standard error and the others still run.
    void deliver(const Event& event) const;
    // At shutdown: drops every listener (they may hold application handles) and refuses new ones.
    void close();

private:
    struct Listener {
        std::string event;
        Callback callback;
    };

    mutable std::mutex m_mutex;
    std::map<EventId, Listener> m_listeners; // under m_mutex
    EventId m_next_id = 1;                   // under m_mutex
    bool m_closed = false;                   // under m_mutex
};

} // namespace sarvo::detail
