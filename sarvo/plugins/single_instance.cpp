#include "sarvo/plugins/single_instance.hpp"

#include "process_arguments.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/base/system_error.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sarvo::plugins {

namespace {

std::string current_directory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            return std::string(buffer.data());
        }
        if (errno != ERANGE || buffer.size() > (1U << 20)) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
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

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until `deadline`, rounded up, or 0 once it has passed.
int milliseconds_left(Clock::time_point deadline) {
    const Clock::time_point now = Clock::now();
    if (deadline <= now) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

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

// Ends a launch that handed itself over, before anything else of the application has started.
[[noreturn]] void end_handed_over_launch() {
    std::fflush(nullptr);
    std::_Exit(0);
}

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

// Offers this launch to the instance listening at `path`; the whole hand-off (connect, send,
// acknowledgement) must be over by `deadline`.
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

// This launch runs without the single-instance facility: said on standard error, since a second
// full instance beside a first would otherwise go unnoticed.
Status run_on_alone(const std::string& reason) {
    write_stderr_line("sarvo: single instance: " + reason +
                      "; this instance runs on alone and later launches will not reach it");
    return {};
}

} // namespace

std::string single_instance_socket_name(std::string_view identifier) {
    std::string name(identifier);
    for (char& c : name) {
        if (c == '.' || c == '-') {
            c = '_';
        }
    }
    return name + "_si.sock";
}

std::string encode_second_launch(std::string_view cwd, const std::vector<std::string>& args) {
    std::string bytes(cwd);
    bytes.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) {
            bytes.push_back('\0');
        }
        bytes += args[i];
    }
    return bytes;
}

std::optional<SecondLaunch> decode_second_launch(std::string_view bytes) {
    std::size_t separator = bytes.find(std::string_view("\0\0", 2));
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    SecondLaunch launch;
    launch.cwd = std::string(bytes.substr(0, separator));
    std::string_view rest = bytes.substr(separator + 2);
    if (rest.empty()) {
        return launch;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = rest.find('\0', start);
        if (end == std::string_view::npos) {
            launch.args.emplace_back(rest.substr(start));
            break;
        }
        launch.args.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return launch;
}

SingleInstance::SingleInstance(SecondLaunchCallback callback, SingleInstanceOptions options)
    : m_callback(std::move(callback)), m_options(std::move(options)) {}

SingleInstance::~SingleInstance() {
    stop();
}

namespace {

// Binds a listening socket that is reachable at `path` only with mode 0600: it is bound inside
// a fresh 0700 folder, narrowed, then hard-linked into place (which also fails, rather than
// replacing, when another instance got there first).
struct Bound {
    int fd = -1;
    int error = 0;
    std::uint64_t inode = 0;
};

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
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

} // namespace

Status SingleInstance::initialize(AppHandle app, const Context& context) {
    m_socket_path = m_options.socket_dir / single_instance_socket_name(context.config.identifier);
    sockaddr_un probe{};
    if (!fill_address(m_socket_path, probe)) {
        return fail("the single-instance socket path is too long: " + m_socket_path.string());
    }
    std::vector<std::string> args = m_options.args ? *m_options.args : detail::own_arguments();
    std::string message = encode_second_launch(current_directory(), args);

    // A few rounds: a stale socket is removed and the bind is tried again; a lost race with
    // another starting instance sends this launch to that one. Handing over has one time limit
    // for all rounds together.
    const std::string where = m_socket_path.string();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(m_options.timeout_ms);
    for (int round = 0; round < 3; ++round) {
        struct stat info {};
        if (lstat(m_socket_path.c_str(), &info) == 0) {
            if (!S_ISSOCK(info.st_mode) || info.st_uid != getuid()) {
                // Not ours: neither handed to nor replaced.
                return run_on_alone(where + " is not a socket of this user");
            }
            Offer offer = offer_launch(m_socket_path, message, deadline);
            switch (offer.outcome) {
            case Connect::handed_over:
                end_handed_over_launch();
            case Connect::not_ours:
                return run_on_alone("the instance listening on " + where + " runs as another user");
            case Connect::unreachable:
                return run_on_alone("cannot reach " + where + ": " +
                                    system_error_text(offer.error));
            case Connect::not_taken:
                // A running instance of this user exists: a second one must not start.
                return fail("the running instance did not take this launch (" +
                            std::to_string(message.size()) + " bytes to " + where +
                            "): " + system_error_text(offer.error));
            case Connect::refused: {
                // Nobody listens: remove the stale file, if it is still the one we examined.
                struct stat again {};
                if (lstat(m_socket_path.c_str(), &again) == 0 && again.st_ino == info.st_ino &&
                    again.st_dev == info.st_dev) {
                    unlink(m_socket_path.c_str());
                }
                continue;
            }
            }
        } else if (errno != ENOENT) {
            return run_on_alone("cannot examine " + where + ": " + system_error_text(errno));
        }
        Bound bound = bind_private(m_socket_path);
        if (bound.fd >= 0) {
            m_listen_fd = bound.fd;
            m_socket_inode = bound.inode;
            break;
        }
        if (bound.error != EEXIST) {
            return run_on_alone("cannot listen on " + where + ": " +
                                system_error_text(bound.error));
        }
    }
    if (m_listen_fd < 0) {
        return run_on_alone("cannot settle who listens on " + where +
                            ": other launches keep replacing the socket");
    }
    if (pipe2(m_wake_fds, O_CLOEXEC) != 0) {
        int error = errno;
        stop();
        return fail("cannot start the single-instance listener: " + system_error_text(error));
    }
    m_app = std::move(app);
    m_thread = std::thread([this] { serve(); });
    return {};
}

void SingleInstance::serve() {
    for (;;) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake_fds[0], POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        serve_connection(fd);
        close(fd);
    }
}

void SingleInstance::serve_connection(int fd) {
    if (!peer_is_own_user(fd)) {
        return;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(m_options.timeout_ms);
    std::string bytes;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            write_stderr_line("sarvo: single instance: a later launch was dropped: it sent " +
                              std::to_string(bytes.size()) + " bytes in " +
                              std::to_string(m_options.timeout_ms) + " ms and no end");
            return;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake_fds[0], POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || fds[1].revents != 0) {
            return;
        }
        ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return;
        }
        if (got == 0) {
            break;
        }
        if (bytes.size() + static_cast<std::size_t>(got) > m_options.max_message_bytes) {
            write_stderr_line("sarvo: single instance: a later launch was dropped: its message "
                              "exceeds " +
                              std::to_string(m_options.max_message_bytes) + " bytes");
            return;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    std::optional<SecondLaunch> launch = decode_second_launch(bytes);
    if (!launch) {
        return;
    }
    // The launch ends with 0 on this byte. One that has given up already (its time ran out
    // while this instance was stopped or busy) has ended with a failure and is not carried out
    // either.
    if (send(fd, &k_second_launch_taken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
        write_stderr_line("sarvo: single instance: a later launch was dropped: it had given up "
                          "before it was taken");
        return;
    }
    deliver(std::move(launch->args), std::move(launch->cwd));
}

void SingleInstance::deliver(std::vector<std::string> args, std::string cwd) {
    if (!m_callback) {
        return;
    }
    try {
        m_callback(m_app, std::move(args), std::move(cwd));
    } catch (...) {
        // The application's failure must not end the listener.
        report_caught_failure("the single-instance callback");
    }
}

void SingleInstance::on_exit() {
    stop();
}

void SingleInstance::stop() {
    if (m_thread.joinable()) {
        char wake = 1;
        (void)!write(m_wake_fds[1], &wake, 1);
        m_thread.join();
    }
    for (int& fd : m_wake_fds) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    if (m_listen_fd >= 0) {
        close(m_listen_fd);
        m_listen_fd = -1;
        // Remove the socket file only while it is still the one this instance made.
        struct stat info {};
        if (lstat(m_socket_path.c_str(), &info) == 0 && info.st_ino == m_socket_inode) {
            unlink(m_socket_path.c_str());
        }
    }
    m_app = AppHandle();
}

} // namespace sarvo::plugins
