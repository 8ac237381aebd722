// The bridge's side of HTTP over TCP: the listener, reading one bounded request line with a
// deadline, and writing one fixed response.

#include "bridge_server.hpp"
#include "sarvo/base/system_error.hpp"
#include "sarvo/base/utf8.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brindlow {

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

std::string format_http_response(std::string_view status, std::string_view body) {
    std::string response;
    response.reserve(160 + body.size());
    response.append("HTTP/1.1 ").append(status).append("\r\n");
    response.append("Content-Type: text/html; charset=utf-8\r\n");
    response.append("Cache-Control: no-store\r\n");
    response.append("Connection: close\r\n");
    response.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    response.append("\r\n");
    response.append(body);
    return response;
}

sarvo::Status write_http_response(int connection, std::string_view status, std::string_view body) {
    const std::string response = format_http_response(status, body);
    std::string_view rest = response;
    while (!rest.empty()) {
        // MSG_NOSIGNAL: a peer that has gone is an error here, never a signal.
        const ssize_t written = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return sarvo::fail(sarvo::system_error_text(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

sarvo::Result<BridgeListener> bind_bridge_listener(const std::string& host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return sarvo::fail("invalid IPv4 address: " + host);
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return sarvo::fail(sarvo::system_error_text(errno));
    }
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd.get(), k_bridge_backlog) != 0) {
        return sarvo::fail(sarvo::system_error_text(errno));
    }
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return sarvo::fail(sarvo::system_error_text(errno));
    }
    return BridgeListener{std::move(fd), ntohs(local.sin_port)};
}

std::optional<std::string> read_request_line(int connection) {
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole line: a client that trickles bytes gains nothing per byte.
    const Clock::time_point deadline = Clock::now() + k_bridge_read_timeout;
    std::array<char, k_bridge_buffer_bytes> buffer;
    std::size_t filled = 0;
    for (;;) {
        // Take what has arrived; wait (until the deadline) only when nothing has.
        const ssize_t got =
            ::recv(connection, buffer.data() + filled, buffer.size() - filled, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return std::nullopt;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd waiting{connection, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready == 0 || (ready < 0 && errno != EINTR)) {
                return std::nullopt;
            }
            continue;
        }
        const char* const fresh = buffer.data() + filled;
        filled += static_cast<std::size_t>(got);
        const char* const end = buffer.data() + filled;
        const char* const line_feed = std::find(fresh, end, '\n');
        std::string_view line;
        if (line_feed != end) {
            line = std::string_view(buffer.data(),
                                    static_cast<std::size_t>(line_feed + 1 - buffer.data()));
        } else if (got == 0) {
            // The stream ended without a line feed: what came is the line.
            line = std::string_view(buffer.data(), filled);
        } else if (filled == buffer.size()) {
            return std::nullopt;
        } else {
            continue;
        }
        if (!sarvo::is_valid_utf8(line)) {
            return std::nullopt;
        }
        return std::string(line);
    }
}

} // namespace brindlow
