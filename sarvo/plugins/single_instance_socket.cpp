#include "single_instance_socket.hpp"

#include "sarvo/plugins/single_instance.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sarvo::plugins::detail {

int milliseconds_left(Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (deadline <= now) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool peer_is_own_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return false;
    }
    return credentials.uid == getuid();
}

// The socket is bound inside a fresh 0700 folder, narrowed to 0600, then hard-linked into place
// (which also fails, rather than replacing, when another instance got there first): it is never
// reachable at `path` with a wider mode.
Bound bind_private(const std::filesystem::path& path) {
    Bound result;
    std::string folder = (path.parent_path() / ".sarvo-si-XXXXXX").native();
    if (mkdtemp(folder.data()) == nullptr) {
        result.error = errno;
        return result;
    }
    std::filesystem::path temporary = std::filesystem::path(folder) / "s";
    sockaddr_un address{};
    if (!fill_address(temporary, address)) {
        rmdir(folder.c_str());
        result.error = ENAMETOOLONG;
        return result;
    }
    // Non-blocking, so that a connection that went away between poll and accept never leaves
    // the listener waiting in accept.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        result.error = errno;
        rmdir(folder.c_str());
        return result;
    }
    int error = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(temporary.c_str(), 0600) != 0 || listen(fd, 16) != 0 ||
        link(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    unlink(temporary.c_str());
    rmdir(folder.c_str());
    if (error != 0) {
        close(fd);
        result.error = error;
        return result;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        result.inode = info.st_ino;
    }
    result.fd = fd;
    return result;
}

namespace {

// Waits until `fd` is ready for `events` (or has an error to report). False, with errno set,
// when the deadline passes first or the wait fails.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int left = milliseconds_left(deadline);
        if (left == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd waiting{fd, events, 0};
        const int ready = poll(&waiting, 1, left);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Connects `fd` to `address` before `deadline`. A Unix-domain connect never goes on in the
// background: made non-blocking, it fails at once with EAGAIN while the listener's queue is full
// (a stopped or busy instance), and poll cannot tell when room appears. A blocking connect waits
// for that room, and a send time-out bounds that wait, so the connect blocks with the time that
// is left.
bool connect_before(int fd, const sockaddr_un& address, Clock::time_point deadline) {
    for (;;) {
        const int left = milliseconds_left(deadline);
        if (left == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        timeval limit{left / 1000, static_cast<suseconds_t>(left % 1000) * 1000};
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0) {
            return false;
        }
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            return true;
        }
        // A wait cut short by a signal or the time-out (the loop then sees the deadline) is
        // tried again; the socket stays unconnected after either.
        if (errno != EINTR && errno != EAGAIN) {
            return false;
        }
    }
}

bool send_before(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t written = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        if (!wait_ready(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

// Waits for the first instance to say that it holds the whole message.
bool acknowledged_before(int fd, Clock::time_point deadline) {
    for (;;) {
        if (!wait_ready(fd, POLLIN, deadline)) {
            return false;
        }
        char answer = 0;
        const ssize_t got = recv(fd, &answer, 1, MSG_DONTWAIT);
        if (got == 1) {
            if (answer != k_second_launch_taken) {
                errno = EPROTO;
                return false;
            }
            return true;
        }
        if (got == 0) {
            // Closed without taking the launch.
            errno = ECONNRESET;
            return false;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
    }
}

} // namespace

Offer offer_launch(const std::filesystem::path& path, std::string_view message,
                   Clock::time_point deadline) {
    sockaddr_un address{};
    if (!fill_address(path, address)) {
        return {Connect::unreachable, ENAMETOOLONG};
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {Connect::unreachable, errno};
    }
    if (!connect_before(fd, address, deadline)) {
        int error = errno;
        close(fd);
        if (error == ECONNREFUSED || error == ENOENT) {
            return {Connect::refused, error};
        }
        // A queue that stayed full means a live listener that is not keeping up.
        return {error == ETIMEDOUT ? Connect::not_taken : Connect::unreachable, error};
    }
    // The file was ours; the process behind it must be too, or it learns nothing.
    if (!peer_is_own_user(fd)) {
        close(fd);
        return {Connect::not_ours, 0};
    }
    // Ending the sending side tells the listener that the message is whole.
    bool taken = send_before(fd, message, deadline) && shutdown(fd, SHUT_WR) == 0 &&
                 acknowledged_before(fd, deadline);
    int error = taken ? 0 : errno;
    close(fd);
    return taken ? Offer{Connect::handed_over, 0} : Offer{Connect::not_taken, error};
}

} // namespace sarvo::plugins::detail
