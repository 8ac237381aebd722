#pragma once

// How a loop that serves connections gets past running out of descriptors or memory: it waits
// and tries again, never spins, and takes connections again once descriptors are free. The
// single-instance listener and the loopback bridge share it.

#include <chrono>
#include <optional>

namespace sarvo {

// What a failed accept on a non-blocking listener asks of its loop.
enum class AcceptFailure {
    queue_empty, // nothing waits any more (EAGAIN)
    try_again,   // the call or that one connection failed (EINTR, ECONNABORTED): take the next now
    rest,        // out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM), or an error of
                 // no known kind: the listener rests, then is tried again
    listener_gone, // the listener no longer yields connections (EBADF, EINVAL, ENOTSOCK)
};
AcceptFailure accept_failure(int error);

// The rest of a listener after a failed accept. The connection it could not take stays in the
// listener's queue, so poll, being level-triggered, would report the listener ready again at once
// and a loop that simply tried again would spin: while it rests, the listener is left out of the
// poll set, and the first accept after the rest takes the connection if a descriptor is free by
// then. One per loop, on the loop's thread.
class ListenerRest {
public:
    using Clock = std::chrono::steady_clock;
    // How long one rest lasts: the most that passes between descriptors becoming free and the
    // waiting connection being taken.
    static constexpr std::chrono::milliseconds k_length{100};

    // Starts a rest at `now`.
    void begin(Clock::time_point now) { m_ends = now + k_length; }
    // The poll entry of `listener` at `now`: the listener, or -1 (which poll skips) while the
    // rest lasts. Ends a rest whose time has come.
    int poll_entry(int listener, Clock::time_point now);
    // When the rest ends, for the poll's time-out; nothing when the listener does not rest.
    std::optional<Clock::time_point> ends() const { return m_ends; }

private:
    std::optional<Clock::time_point> m_ends;
};

// Waits out a failed poll for one rest's length. Poll fails for want of memory or when its set
// has more entries than the descriptor limit, lowered while the loop runs, allows; asking again at
// once cures neither. Only `wake_fd` (-1 for none), a loop's request to stop, is watched
// meanwhile: a single entry fits under any limit. True when `wake_fd` became readable.
bool rest_after_failed_poll(int wake_fd);

} // namespace sarvo
