// The bridge's side of HTTP over TCP: the listener, reading a bounded request line as its bytes
// arrive, and writing one fixed response.

#include "bridge_server.hpp"
#include "sarvo/base/system_error.hpp"
#include "sarvo/base/utf8.hpp"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brindlow {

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

LineRead read_request_line(int connection, std::string& received) {
    std::array<char, k_bridge_buffer_bytes> buffer;
    // Never more than one buffer in all: a line that has not ended by then is refused.
    const ssize_t got =
        ::recv(connection, buffer.data(), k_bridge_buffer_bytes - received.size(), MSG_DONTWAIT);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            return LineRead::pending;
        }
        return LineRead::dropped;
    }
    const std::size_t fresh = received.size();
    received.append(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t line_feed = received.find('\n', fresh);
    if (line_feed != std::string::npos) {
        // Whatever came after the line is never looked at.
        received.resize(line_feed + 1);
    } else if (got != 0) {
        return received.size() == k_bridge_buffer_bytes ? LineRead::dropped : LineRead::pending;
    }
    // A line feed, or the end of the stream: what came up to there is the line.
    return sarvo::is_valid_utf8(received) ? LineRead::complete : LineRead::dropped;
}

} // namespace brindlow
