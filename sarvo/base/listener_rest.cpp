#include "sarvo/base/listener_rest.hpp"

#include <cerrno>
#include <poll.h>
#include <thread>

namespace sarvo {

AcceptFailure accept_failure(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK) {
        return AcceptFailure::queue_empty;
    }
    switch (error) {
    case EINTR:
    case ECONNABORTED:
        return AcceptFailure::try_again;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
        return AcceptFailure::listener_gone;
    default:
        // Resting costs at most one pause; trying again at once could spin.
        return AcceptFailure::rest;
    }
}

int ListenerRest::poll_entry(int listener, Clock::time_point now) {
    if (m_ends && *m_ends <= now) {
        m_ends.reset();
    }
    return m_ends ? -1 : listener;
}

bool rest_after_failed_poll(int wake_fd) {
    pollfd wake{wake_fd, POLLIN, 0};
    const int ready = ::poll(&wake, 1, static_cast<int>(ListenerRest::k_length.count()));
    if (ready > 0) {
        return true;
    }
    if (ready < 0 && errno != EINTR) {
        // Not even one entry could be polled: wait the rest's length without watching.
        std::this_thread::sleep_for(ListenerRest::k_length);
    }
    return false;
}

} // namespace sarvo
