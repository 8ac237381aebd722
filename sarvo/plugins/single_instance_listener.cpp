// The listener's loop: one poll set of the listener, the stop request and the connections whose
// messages are not whole yet. Each connection has its own deadline and size bound, so a client
// that connects and stays silent costs one slot and never delays a real launch.

#include "single_instance_listener.hpp"

#include "sarvo/base/failure.hpp"
#include "sarvo/base/listener_rest.hpp"
#include "sarvo/base/system_error.hpp"
#include "sarvo/base/unique_fd.hpp"
#include "single_instance_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace sarvo::plugins::detail {

namespace {

// A connection of this user whose message is not whole yet.
struct PendingLaunch {
    UniqueFd fd;
    Clock::time_point deadline;
    std::string received;
    bool done = false; // taken or dropped; removed at the end of the round
};

void tell_dropped(const std::string& why) {
    write_stderr_line("sarvo: single instance: a later launch was dropped: " + why);
}

class LaunchReader {
public:
    LaunchReader(int listener, int wake_fd, const ListenerBounds& bounds,
                 const std::function<void(SecondLaunch)>& take)
        : m_listener(listener), m_wake_fd(wake_fd), m_bounds(bounds), m_take(take) {}

    void run() {
        std::vector<pollfd> fds;
        for (;;) {
            const Clock::time_point now = Clock::now();
            drop_expired(now);
            fds.clear();
            fds.push_back({m_rest.poll_entry(m_listener, now), POLLIN, 0});
            fds.push_back({m_wake_fd, POLLIN, 0});
            for (const PendingLaunch& pending : m_pending) {
                fds.push_back({pending.fd.get(), POLLIN, 0});
            }
            // Accept order is deadline order: the first connection is the next to expire.
            std::optional<Clock::time_point> wake = m_rest.ends();
            if (!m_pending.empty() && (!wake || m_pending.front().deadline < *wake)) {
                wake = m_pending.front().deadline;
            }
            const int ready = ::poll(fds.data(), fds.size(), wake ? milliseconds_left(*wake) : -1);
            if (ready < 0) {
                if (errno != EINTR && rest_after_failed_poll(m_wake_fd)) {
                    return;
                }
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            read_pending(fds);
            if (fds[0].revents != 0 && !accept_connection()) {
                return;
            }
        }
    }

private:
    void drop_expired(Clock::time_point now) {
        std::erase_if(m_pending, [&](const PendingLaunch& pending) {
            if (pending.deadline > now) {
                return false;
            }
            tell_dropped("it sent " + std::to_string(pending.received.size()) + " bytes in " +
                         std::to_string(m_bounds.time.count()) + " ms and no end");
            return true;
        });
    }

    void read_pending(const std::vector<pollfd>& fds) {
        // The poll set holds the connections in accept order, after the listener and the stop
        // request.
        for (std::size_t i = 0; i < m_pending.size(); ++i) {
            if (fds[i + 2].revents != 0) {
                read_message(m_pending[i]);
            }
        }
        std::erase_if(m_pending, [](const PendingLaunch& pending) { return pending.done; });
    }

    // Reads what `pending` has sent, and takes the launch once its message is whole (its sender
    // has ended its sending side). Marks it done when taken or dropped.
    void read_message(PendingLaunch& pending) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::recv(pending.fd.get(), buffer, sizeof(buffer), 0);
            if (got > 0) {
                if (pending.received.size() + static_cast<std::size_t>(got) >
                    m_bounds.max_message_bytes) {
                    drop(pending, "its message exceeds " +
                                      std::to_string(m_bounds.max_message_bytes) + " bytes");
                    return;
                }
                pending.received.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0) {
                take(pending);
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                drop(pending, "reading its message failed: " + system_error_text(errno));
            }
            return;
        }
    }

    void take(PendingLaunch& pending) {
        if (pending.received.empty()) {
            // Closed without a word: not a launch but a look whether anyone listens.
            release(pending);
            return;
        }
        std::optional<SecondLaunch> launch = decode_second_launch(pending.received);
        if (!launch) {
            drop(pending, "its message has no two NUL bytes after the working directory");
            return;
        }
        // The launch ends with 0 on this byte. One that has closed its end already (it gave up,
        // or did not wait for the answer) has ended with a failure, or cannot tell, and is not
        // carried out either.
        if (::send(pending.fd.get(), &k_second_launch_taken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
            drop(pending, "it had given up before it was taken");
            return;
        }
        release(pending);
        m_take(std::move(*launch));
    }

    void drop(PendingLaunch& pending, const std::string& why) {
        tell_dropped(why);
        release(pending);
    }

    // Releases the connection's descriptor at once; the entry goes at the end of the round.
    static void release(PendingLaunch& pending) {
        pending.fd.reset();
        pending.done = true;
    }

    // Takes one connection off the listener's queue; poll, being level-triggered, wakes the next
    // round at once for the next one. False when the listener no longer yields connections.
    bool accept_connection() {
        for (;;) {
            UniqueFd connection(
                ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!connection) {
                switch (accept_failure(errno)) {
                case AcceptFailure::queue_empty:
                    return true;
                case AcceptFailure::try_again:
                    continue;
                case AcceptFailure::rest:
                    m_rest.begin(Clock::now());
                    return true;
                case AcceptFailure::listener_gone:
                    return false;
                }
            }
            // Connections of other users are closed unread.
            if (!peer_is_own_user(connection.get())) {
                return true;
            }
            m_pending.push_back({std::move(connection), Clock::now() + m_bounds.time, {}});
            // A later launch sends its message as soon as it is connected: it is often whole by
            // now, and read at once it never takes a slot.
            read_message(m_pending.back());
            if (m_pending.back().done) {
                m_pending.pop_back();
            } else if (m_pending.size() > m_bounds.max_pending) {
                make_room();
            }
            return true;
        }
    }

    // Closes the oldest connection that has sent nothing yet, or, when every one has sent
    // something, the oldest of all (the nearest to its deadline).
    void make_room() {
        auto oldest =
            std::find_if(m_pending.begin(), m_pending.end(),
                         [](const PendingLaunch& pending) { return pending.received.empty(); });
        if (oldest == m_pending.end()) {
            oldest = m_pending.begin();
        }
        tell_dropped("it had sent " + std::to_string(oldest->received.size()) +
                     " bytes when more than " + std::to_string(m_bounds.max_pending) +
                     " launches were being read at once");
        m_pending.erase(oldest);
    }

    int m_listener;
    int m_wake_fd;
    const ListenerBounds& m_bounds;
    const std::function<void(SecondLaunch)>& m_take;
    // In accept order, so also in deadline order.
    std::vector<PendingLaunch> m_pending;
    ListenerRest m_rest;
};

} // namespace

void serve_later_launches(int listener, int wake_fd, const ListenerBounds& bounds,
                          const std::function<void(SecondLaunch)>& take) {
    LaunchReader(listener, wake_fd, bounds, take).run();
}

} // namespace sarvo::plugins::detail
