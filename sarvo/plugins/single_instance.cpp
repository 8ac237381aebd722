// The single-instance plugin: at start, hands the launch to a running instance or becomes the
// one that listens; the listener's thread; the socket's removal at exit.

#include "sarvo/plugins/single_instance.hpp"

#include "process_arguments.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/base/system_error.hpp"
#include "single_instance_listener.hpp"
#include "single_instance_socket.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sarvo::plugins {

namespace {

using detail::Clock;
using detail::Connect;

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

// Ends a launch that handed itself over, before anything else of the application has started.
[[noreturn]] void end_handed_over_launch() {
    std::fflush(nullptr);
    std::_Exit(0);
}

// This launch runs without the single-instance facility: said on standard error, since a second
// full instance beside a first would otherwise go unnoticed.
Status run_on_alone(const std::string& reason) {
    write_stderr_line("sarvo: single instance: " + reason +
                      "; this instance runs on alone and later launches will not reach it");
    return {};
}

} // namespace

SingleInstance::SingleInstance(SecondLaunchCallback callback, SingleInstanceOptions options)
    : m_callback(std::move(callback)), m_options(std::move(options)) {}

SingleInstance::~SingleInstance() {
    stop();
}

Status SingleInstance::initialize(AppHandle app, const Context& context) {
    m_socket_path = m_options.socket_dir / single_instance_socket_name(context.config.identifier);
    sockaddr_un probe{};
    if (!detail::fill_address(m_socket_path, probe)) {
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
            detail::Offer offer = detail::offer_launch(m_socket_path, message, deadline);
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
        detail::Bound bound = detail::bind_private(m_socket_path);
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
    const detail::ListenerBounds bounds{m_options.max_message_bytes,
                                        std::chrono::milliseconds(m_options.timeout_ms),
                                        m_options.max_pending_launches};
    detail::serve_later_launches(m_listen_fd, m_wake_fds[0], bounds, [this](SecondLaunch launch) {
        deliver(std::move(launch.args), std::move(launch.cwd));
    });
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
