#pragma once

// A plain TCP client for the bridge tests and the benchmark: connect to a loopback port, send
// bytes, read everything until the server closes.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace brindlow::testing {

class TcpClient {
public:
    // Connects to 127.0.0.1:`port`; every later read gives up after `read_limit_seconds`.
    explicit TcpClient(std::uint16_t port, int read_limit_seconds = 30) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{read_limit_seconds, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        m_connected =
            ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    ~TcpClient() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    bool connected() const { return m_connected; }

    // Closing sends a reset instead of a FIN. The server closes first, so without this each
    // connection would leave a TIME_WAIT entry on the server's port, and a long benchmark run
    // would make every later connect search a crowded port table.
    void reset_on_close() {
        linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }

    // False when the connection no longer takes bytes.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // True while the server holds the connection without having answered or closed it.
    bool still_waiting() {
        char byte = 0;
        const ssize_t got = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    // Ends the sending side, as a client that is done talking.
    void finish_sending() { ::shutdown(m_fd, SHUT_WR); }

    // Everything until the server closes (a reset counts as a close), or nothing when the read
    // limit passed first.
    std::optional<std::string> read_all() {
        std::string received;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || errno == ECONNRESET) {
                return received;
            }
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
    }

    // Sends `request` and reads the whole answer.
    std::optional<std::string> exchange(std::string_view request) {
        if (!send(request)) {
            return std::nullopt;
        }
        return read_all();
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

enum class OnClose { fin, reset };

// One request on a connection of its own.
inline std::optional<std::string> request_once(std::uint16_t port, std::string_view request,
                                               OnClose on_close = OnClose::fin) {
    TcpClient client(port);
    if (!client.connected()) {
        return std::nullopt;
    }
    if (on_close == OnClose::reset) {
        client.reset_on_close();
    }
    return client.exchange(request);
}

} // namespace brindlow::testing
