// Which user the other end of a loopback TCP connection belongs to. The kernel's socket
// diagnostics answer an exact lookup by the connection's four addresses with the owner of the
// peer's socket; the lookup runs inside the send and its answer is queued before the send
// returns, so neither call waits.

#include "bridge_server.hpp"
#include "sarvo/base/system_error.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace brindlow {

namespace {

// An exact lookup of the socket whose own address is `peer` and whose remote address is
// `local`: the peer's end of our connection.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// Puts the peer's address as the socket's own and ours as its remote one, from addresses of the
// family whose address type is `Address` (port and address members named by `port` and `ip`).
template <class Address, class Port, class Ip>
void fill_ends(const sockaddr_storage& local, const sockaddr_storage& peer, Port Address::*port,
               Ip Address::*ip, inet_diag_sockid& id) {
    Address ours{};
    Address theirs{};
    std::memcpy(&ours, &local, sizeof(ours));
    std::memcpy(&theirs, &peer, sizeof(theirs));
    id.idiag_sport = theirs.*port;
    id.idiag_dport = ours.*port;
    std::memcpy(id.idiag_src, &(theirs.*ip), sizeof(Ip));
    std::memcpy(id.idiag_dst, &(ours.*ip), sizeof(Ip));
}

bool fill_socket_id(const sockaddr_storage& local, const sockaddr_storage& peer,
                    inet_diag_req_v2& body) {
    if (local.ss_family != peer.ss_family) {
        return false;
    }
    if (local.ss_family == AF_INET) {
        fill_ends(local, peer, &sockaddr_in::sin_port, &sockaddr_in::sin_addr, body.id);
    } else if (local.ss_family == AF_INET6) {
        // An IPv4 peer of an IPv6 listener comes as a mapped address; the kernel looks such
        // addresses up among IPv4 sockets itself.
        fill_ends(local, peer, &sockaddr_in6::sin6_port, &sockaddr_in6::sin6_addr, body.id);
    } else {
        return false;
    }
    body.sdiag_family = static_cast<std::uint8_t>(local.ss_family);
    body.sdiag_protocol = IPPROTO_TCP;
    body.idiag_states = ~0U;
    body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return true;
}

// Netlink messages start at multiples of four bytes.
constexpr std::size_t netlink_align(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

sarvo::Result<UniqueFd> open_diag_socket() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) {
        return sarvo::fail(sarvo::system_error_text(errno));
    }
    return fd;
}

} // namespace

PeerOwnerLookup::PeerOwnerLookup() {
    if (auto opened = open_diag_socket()) {
        m_netlink = std::move(*opened);
    } else {
        m_open_error = std::move(opened.error());
    }
}

sarvo::Result<uid_t> PeerOwnerLookup::owner_of_peer(const sockaddr_storage& local,
                                                    const sockaddr_storage& peer) {
    DiagRequest request{};
    if (!fill_socket_id(local, peer, request.body)) {
        return sarvo::fail("not a TCP connection over IP");
    }
    if (!m_netlink) {
        // Tried again for every connection, so that a passing shortage does not last.
        auto opened = open_diag_socket();
        if (!opened) {
            return sarvo::fail("socket diagnostics unavailable: " + opened.error());
        }
        m_netlink = std::move(*opened);
        m_open_error.clear();
    }
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++m_sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = ::sendto(m_netlink.get(), &request, sizeof(request), 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return sarvo::fail(sarvo::system_error_text(errno));
    }
    return read_answer(request.header.nlmsg_seq);
}

sarvo::Result<uid_t> PeerOwnerLookup::read_answer(std::uint32_t sequence) {
    std::array<char, 8192> buffer;
    for (;;) {
        // The answer is queued by the time the request's send returns: never wait for it.
        const ssize_t got = ::recv(m_netlink.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return sarvo::fail(errno == EAGAIN || errno == EWOULDBLOCK
                                   ? std::string("no answer from socket diagnostics")
                                   : sarvo::system_error_text(errno));
        }
        const auto size = static_cast<std::size_t>(got);
        std::size_t at = 0;
        while (size - at >= sizeof(nlmsghdr)) {
            nlmsghdr header{};
            std::memcpy(&header, buffer.data() + at, sizeof(header));
            if (header.nlmsg_len < sizeof(header) || header.nlmsg_len > size - at) {
                return sarvo::fail("malformed answer from socket diagnostics");
            }
            const char* payload = buffer.data() + at + netlink_align(sizeof(header));
            const std::size_t payload_size = header.nlmsg_len - netlink_align(sizeof(header));
            at += netlink_align(header.nlmsg_len);
            // An answer left over from an earlier lookup that gave up is passed over.
            if (header.nlmsg_seq != sequence) {
                continue;
            }
            if (header.nlmsg_type == NLMSG_ERROR && payload_size >= sizeof(nlmsgerr)) {
                nlmsgerr error{};
                std::memcpy(&error, payload, sizeof(error));
                return sarvo::fail(sarvo::system_error_text(-error.error));
            }
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || payload_size < sizeof(inet_diag_msg)) {
                return sarvo::fail("malformed answer from socket diagnostics");
            }
            inet_diag_msg found{};
            std::memcpy(&found, payload, sizeof(found));
            // A socket that no process holds any more (closed, or only waiting out its close)
            // has no owner: its user id reads as 0, which is not the peer's.
            if (found.idiag_inode == 0) {
                return sarvo::fail("the peer has closed its socket");
            }
            return static_cast<uid_t>(found.idiag_uid);
        }
    }
}

} // namespace brindlow
