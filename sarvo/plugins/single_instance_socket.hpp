#pragma once

// The single-instance socket: its file, made private to its user, and a later launch's offer of
// itself to the instance that listens on it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <sys/un.h>

namespace sarvo::plugins::detail {

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until `deadline`, rounded up so that a wake-up is never early, or 0
// once it has passed.
int milliseconds_left(Clock::time_point deadline);

// The address of `path`; false when the path does not fit into one.
bool fill_address(const std::filesystem::path& path, sockaddr_un& address);

// Whether the process at the other end of the connection `fd` runs as this process's user.
bool peer_is_own_user(int fd);

// A non-blocking listening socket reachable at `path`, or the error that prevented it (EEXIST
// when another instance got there first).
struct Bound {
    int fd = -1;
    int error = 0;
    std::uint64_t inode = 0; // of the socket file, to remove it only while it is still this one
};
Bound bind_private(const std::filesystem::path& path);

// What offering a launch came to.
enum class Connect {
    handed_over,
    refused,     // nobody listens: the socket file is stale
    not_ours,    // the listener runs as another user
    unreachable, // the socket could not be reached; whether anyone listens is unknown
    not_taken    // a listener of this user was reached but did not take the whole launch
};

struct Offer {
    Connect outcome;
    int error = 0;
};

// Offers this launch's `message` to the instance listening at `path`; the whole hand-off
// (connect, send, the answer byte) must be over by `deadline`.
Offer offer_launch(const std::filesystem::path& path, std::string_view message,
                   Clock::time_point deadline);

} // namespace sarvo::plugins::detail
