// The owner of a loopback TCP connection's other end, looked up in the kernel: real sockets of
// both address families, peers that have let go of their socket, a socket that is not TCP, and
// (as root) a peer of another user.

#include "bridge_server.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brindlow {
namespace {

constexpr uid_t k_other_uid = 65534;

// Where a test listens: the IPv4 or the IPv6 loopback address, or an IPv6 socket that takes
// IPv4 connections to 127.0.0.1 (whose addresses it then sees as mapped IPv6 ones).
enum class Listen { ipv4, ipv6, ipv6_taking_ipv4 };

struct Loopback {
    UniqueFd listener;
    sockaddr_storage client_address{}; // where a client connects to
    socklen_t client_size = 0;
};

sockaddr_in ipv4_loopback(in_port_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = port;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

template <class Address> void store(Loopback& loopback, const Address& address) {
    std::memcpy(&loopback.client_address, &address, sizeof(address));
    loopback.client_size = sizeof(address);
}

// A listener of that kind, port chosen by the system; nothing when the host has no such
// loopback.
std::optional<Loopback> listen_on_loopback(Listen kind) {
    Loopback loopback;
    if (kind == Listen::ipv4) {
        store(loopback, ipv4_loopback(0));
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        if (kind == Listen::ipv6_taking_ipv4 &&
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr) != 1) {
            return std::nullopt;
        }
        store(loopback, address);
    }
    loopback.listener =
        UniqueFd(::socket(loopback.client_address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int off = 0;
    auto* address = reinterpret_cast<sockaddr*>(&loopback.client_address);
    if (!loopback.listener ||
        (kind == Listen::ipv6_taking_ipv4 && ::setsockopt(loopback.listener.get(), IPPROTO_IPV6,
                                                          IPV6_V6ONLY, &off, sizeof(off)) != 0) ||
        ::bind(loopback.listener.get(), address, loopback.client_size) != 0 ||
        ::listen(loopback.listener.get(), 8) != 0 ||
        ::getsockname(loopback.listener.get(), address, &loopback.client_size) != 0) {
        return std::nullopt;
    }
    if (kind == Listen::ipv6_taking_ipv4) {
        sockaddr_in6 bound{};
        std::memcpy(&bound, &loopback.client_address, sizeof(bound));
        store(loopback, ipv4_loopback(bound.sin6_port));
    }
    return loopback;
}

UniqueFd connect_to(const Loopback& loopback) {
    UniqueFd client(::socket(loopback.client_address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&loopback.client_address),
                  loopback.client_size) != 0) {
        return {};
    }
    return client;
}

// The owner of the peer of `connection`, from the connection's two addresses as the kernel
// gives them.
sarvo::Result<uid_t> owner_of(PeerOwnerLookup& lookup, int connection) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof(local);
    socklen_t peer_size = sizeof(peer);
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
        return sarvo::fail("no addresses");
    }
    return lookup.owner_of_peer(local, peer);
}

TEST(PeerOwner, TheUsersOwnPeerIsFoundWhileItHoldsItsSocket) {
    enum class Peer { holds_its_socket, has_closed_it };
    struct Case {
        std::string_view name;
        Listen listen;
        Peer peer;
    };
    const Case cases[] = {
        {"IPv4", Listen::ipv4, Peer::holds_its_socket},
        {"IPv6", Listen::ipv6, Peer::holds_its_socket},
        {"IPv4 peer of an IPv6 listener", Listen::ipv6_taking_ipv4, Peer::holds_its_socket},
        {"IPv4, peer gone", Listen::ipv4, Peer::has_closed_it},
        {"IPv6, peer gone", Listen::ipv6, Peer::has_closed_it},
        {"IPv4 again, after a failed lookup", Listen::ipv4, Peer::holds_its_socket},
    };
    // One lookup for every case, as the bridge keeps one.
    PeerOwnerLookup lookup;
    ASSERT_EQ(lookup.open_error(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Loopback> loopback = listen_on_loopback(c.listen);
        if (!loopback) {
            ASSERT_NE(c.listen, Listen::ipv4) << "no IPv4 loopback";
            std::cout << "no IPv6 loopback here: case skipped\n";
            continue;
        }
        UniqueFd client = connect_to(*loopback);
        ASSERT_TRUE(client);
        UniqueFd accepted(::accept4(loopback->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(accepted);
        if (c.peer == Peer::has_closed_it) {
            client.reset();
        }
        const sarvo::Result<uid_t> owner = owner_of(lookup, accepted.get());
        if (c.peer == Peer::holds_its_socket) {
            ASSERT_TRUE(owner) << owner.error();
            EXPECT_EQ(*owner, ::geteuid());
        } else {
            // The socket is closing or waiting out its close: no process owns it any more.
            EXPECT_FALSE(owner) << "owner " << *owner;
        }
    }
}

TEST(PeerOwner, ASocketThatIsNotTcpOverIpHasNoPeerOwner) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd one(pair[0]);
    UniqueFd other(pair[1]);
    PeerOwnerLookup lookup;
    EXPECT_EQ(owner_of(lookup, one.get()), sarvo::fail("not a TCP connection over IP"));
}

TEST(PeerOwner, APeerOfAnotherUserIsFoundAsThatUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect under another user id";
    }
    std::optional<Loopback> loopback = listen_on_loopback(Listen::ipv4);
    ASSERT_TRUE(loopback);
    int connected[2];
    int done[2];
    ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the parent's ends of the pipes stay open in the parent: the end of `done` is
        // seen once the parent closes its writing end.
        ::close(done[1]);
        if (::setgid(k_other_uid) != 0 || ::setuid(k_other_uid) != 0) {
            ::_exit(10);
        }
        const UniqueFd client = connect_to(*loopback);
        (void)!::write(connected[1], client ? "c" : "x", 1);
        // Holds the connection until the parent has looked it up (the pipe then reads its end).
        char byte = 0;
        (void)!::read(done[0], &byte, 1);
        ::_exit(0);
    }
    ::close(connected[1]);
    ::close(done[0]);
    char byte = 0;
    ASSERT_EQ(::read(connected[0], &byte, 1), 1);
    ::close(connected[0]);
    UniqueFd accepted;
    if (byte == 'c') {
        accepted = UniqueFd(::accept4(loopback->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    PeerOwnerLookup lookup;
    const sarvo::Result<uid_t> owner =
        accepted ? owner_of(lookup, accepted.get()) : sarvo::fail("not connected");
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(byte, 'c') << "the other user could not connect";
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(*owner, k_other_uid);
}

} // namespace
} // namespace brindlow
