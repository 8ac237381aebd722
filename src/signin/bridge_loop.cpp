// The bridge's serving loop: one poll set of the listener and the connections that are still
// sending their request lines. Each connection has its own deadline and buffer, so a client
// that stays silent or sends a byte at a time costs one slot and never delays another's answer.
// Lines are answered one at a time as they complete, so the answers, the log lines and the state
// rotation keep the order in which the lines arrived. Only connections of the user the program
// runs as are held at all.

#include "bridge_server.hpp"
#include "brindlow/workspace/workspace_state.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/base/listener_rest.hpp"
#include "sarvo/base/system_error.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace brindlow {

namespace {

using Clock = std::chrono::steady_clock;

// A connection whose request line is not whole yet.
struct WaitingConnection {
    UniqueFd fd;
    Clock::time_point deadline;
    std::string received;
    bool done = false; // answered or dropped; removed at the end of the round
};

// Milliseconds from `now` until `then` (never more than a read time-out), rounded up so that a
// wake-up is never early.
int poll_timeout(Clock::time_point now, Clock::time_point then) {
    if (then <= now) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(then - now).count());
}

class BridgeLoop {
public:
    BridgeLoop(sarvo::AppHandle app, UniqueFd listener, std::string host, std::uint16_t port)
        : m_app(std::move(app)), m_listener(std::move(listener)), m_host(std::move(host)),
          m_port(port), m_next_rule(get_workspace_state(m_app).next_path_rule) {}

    void run() {
        // A connection that went away between poll and accept must not leave the loop waiting
        // in accept.
        const int flags = ::fcntl(m_listener.get(), F_GETFL);
        if (flags < 0 || ::fcntl(m_listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            return;
        }
        // The listener is bound to one address (the bridge host), so every connection reaches
        // it there: the local half of each connection's addresses is read once. Were it bound to
        // every address, no lookup would find a peer and every connection would be closed.
        socklen_t size = sizeof(m_listener_address);
        if (::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&m_listener_address),
                          &size) != 0) {
            // With no address of ours no lookup can succeed: every connection is closed.
            sarvo::write_stderr_line("auth bridge: cannot read the listener's address (" +
                                     sarvo::system_error_text(errno) +
                                     "); connections are closed unanswered");
        }
        if (!m_owners.open_error().empty()) {
            sarvo::write_stderr_line("auth bridge: cannot tell which user a connection belongs "
                                     "to (socket diagnostics: " +
                                     m_owners.open_error() +
                                     "); connections are closed unanswered until it can");
        }
        std::vector<pollfd> fds;
        for (;;) {
            const Clock::time_point now = Clock::now();
            drop_expired(now);
            fds.clear();
            fds.push_back({m_rest.poll_entry(m_listener.get(), now), POLLIN, 0});
            for (const WaitingConnection& connection : m_waiting) {
                fds.push_back({connection.fd.get(), POLLIN, 0});
            }
            // Accept order is deadline order: the first connection is the next to expire.
            std::optional<Clock::time_point> wake = m_rest.ends();
            if (!m_waiting.empty() && (!wake || m_waiting.front().deadline < *wake)) {
                wake = m_waiting.front().deadline;
            }
            const int ready = ::poll(fds.data(), fds.size(), wake ? poll_timeout(now, *wake) : -1);
            if (ready < 0) {
                if (errno != EINTR) {
                    sarvo::rest_after_failed_poll(-1);
                }
                continue;
            }
            // Lines first: a connection whose bytes are here counts as heard from before new
            // connections can push a silent one out.
            read_lines(fds);
            if (fds.front().revents != 0 && !accept_connection()) {
                return;
            }
        }
    }

private:
    void drop_expired(Clock::time_point now) {
        // Closed without an answer, as an unreadable line is.
        std::erase_if(m_waiting,
                      [now](const WaitingConnection& waiting) { return waiting.deadline <= now; });
    }

    void read_lines(const std::vector<pollfd>& fds) {
        // The poll set holds the connections in accept order, after the listener.
        for (std::size_t i = 0; i < m_waiting.size(); ++i) {
            if (fds[i + 1].revents == 0) {
                continue;
            }
            read_line(m_waiting[i]);
        }
        std::erase_if(m_waiting, [](const WaitingConnection& waiting) { return waiting.done; });
    }

    // Reads what `connection` has sent, and answers it once its line is whole. Marks it done
    // when answered or dropped.
    void read_line(WaitingConnection& connection) {
        switch (read_request_line(connection.fd.get(), connection.received)) {
        case LineRead::pending:
            return;
        case LineRead::complete:
            // No send time-out is needed: an answer of a few hundred bytes fits in the empty
            // send buffer of a fresh connection, so writing it never waits for the client.
            handle_bridge_request(m_app, m_host, m_port, m_next_rule, connection.received,
                                  connection.fd.get());
            break;
        case LineRead::dropped:
            break;
        }
        connection.done = true;
    }

    // Takes one connection off the listener's queue. Poll is level-triggered, so a queue that
    // still holds more wakes the next round at once; taking one per round spares the accept that
    // would only find the queue empty. False when the listener no longer yields connections.
    bool accept_connection() {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t peer_size = sizeof(peer);
            UniqueFd connection(::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&peer),
                                          &peer_size, SOCK_CLOEXEC));
            if (!connection) {
                switch (sarvo::accept_failure(errno)) {
                case sarvo::AcceptFailure::queue_empty:
                    return true;
                case sarvo::AcceptFailure::try_again:
                    continue;
                case sarvo::AcceptFailure::rest:
                    // The connections already held are still served meanwhile.
                    m_rest.begin(Clock::now());
                    return true;
                case sarvo::AcceptFailure::listener_gone:
                    return false;
                }
            }
            if (!is_own_user(peer)) {
                // Closed unanswered before it is held: it can neither take a slot nor push out
                // one of the user's own.
                return true;
            }
            if (m_waiting.size() >= k_bridge_max_connections) {
                make_room();
            }
            m_waiting.push_back({std::move(connection), Clock::now() + k_bridge_read_timeout, {}});
            // A client sends its request as soon as it is connected, and waking up to accept
            // takes longer than that: its line is usually here already, and read now it costs
            // no further poll. One that is not yet here is waited for with the others.
            read_line(m_waiting.back());
            if (m_waiting.back().done) {
                m_waiting.pop_back();
            }
            return true;
        }
    }

    // Whether the socket at `peer`, the other end of a connection just accepted, belongs to the
    // user the program runs as. The peer's socket lives as long as it holds the connection, so
    // the owner looked up here is the one that will read the answer. Any other user, and a peer
    // whose owner cannot be told, gets nothing: every local user can read the state value in the
    // process list, while the user's own browser is always found.
    bool is_own_user(const sockaddr_storage& peer) {
        const sarvo::Result<uid_t> owner = m_owners.owner_of_peer(m_listener_address, peer);
        return owner && *owner == m_user;
    }

    // Closes the oldest connection that has sent nothing yet, or, when every one has sent
    // something, the oldest of all (the nearest to its deadline).
    void make_room() {
        auto oldest =
            std::find_if(m_waiting.begin(), m_waiting.end(),
                         [](const WaitingConnection& waiting) { return waiting.received.empty(); });
        m_waiting.erase(oldest != m_waiting.end() ? oldest : m_waiting.begin());
    }

    sarvo::AppHandle m_app;
    UniqueFd m_listener;
    std::string m_host;
    std::uint16_t m_port;
    // The workspace state's, read from the start URL once; it lives as long as the application.
    const NextPathRule& m_next_rule;
    // In accept order, so also in deadline order.
    std::vector<WaitingConnection> m_waiting;
    sarvo::ListenerRest m_rest;
    PeerOwnerLookup m_owners;
    uid_t m_user = ::geteuid();
    // Where every connection reaches the bridge.
    sockaddr_storage m_listener_address{};
};

} // namespace

void serve_auth_bridge(sarvo::AppHandle app, UniqueFd listener, std::string host,
                       std::uint16_t port) {
    BridgeLoop(std::move(app), std::move(listener), std::move(host), port).run();
}

} // namespace brindlow
