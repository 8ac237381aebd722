#pragma once

// Single instance: the first launch of the application listens on a Unix-domain socket; a later
// launch hands that instance its working directory and arguments and ends with status 0.
//
// Socket: `socket_dir` + "/" + the identifier with every "." and "-" turned into "_" +
// "_si.sock". Message: the working directory, two NUL bytes, the arguments joined by NUL bytes,
// ended by closing the sending side; the first instance answers one byte once it holds the whole
// message, and only then has the launch been taken. The socket file is created with mode 0600 and
// only ever handed to when it belongs to the calling user; the listener drops connections of other
// users and reads the messages of several launches at once, each within its own bounds.

#include "sarvo/core/plugin.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sarvo::plugins {

// Called on the listener's worker thread for every later launch: the arguments (beginning with
// that launch's program path) and its working directory.
using SecondLaunchCallback =
    std::function<void(AppHandle app, std::vector<std::string> args, std::string cwd)>;

// The socket file name for an identifier: "example_brindlow_desktop_si.sock".
std::string single_instance_socket_name(std::string_view identifier);

// The bytes a later launch sends: cwd, "\0\0", then args joined by "\0".
std::string encode_second_launch(std::string_view cwd, const std::vector<std::string>& args);

// The byte the first instance answers once it holds a later launch's whole message.
inline constexpr char k_second_launch_taken = '\x06';

struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};
// The inverse of `encode_second_launch`; nothing when the bytes hold no "\0\0" separator.
std::optional<SecondLaunch> decode_second_launch(std::string_view bytes);

struct SingleInstanceOptions {
    // Folder of the socket; tests use a folder of their own.
    std::filesystem::path socket_dir = "/tmp";
    // The arguments a later launch sends; by default this process's own (/proc/self/cmdline).
    std::optional<std::vector<std::string>> args;
    // The largest message the listener accepts. The default covers every argument list a launch
    // can have: the kernel gives an exec's arguments and environment at most 6 MiB together;
    // 2 MiB more leave room for the working directory.
    std::size_t max_message_bytes = std::size_t{8} << 20;
    // How long one hand-off may take: for a later launch, connecting, sending and the first
    // instance's answer together; for the listener, the reading of one launch's message, counted
    // from its accept.
    int timeout_ms = 5000;
    // How many launches the listener reads at once. One past it closes the oldest connection that
    // has sent nothing yet, or, when every one has sent something, the oldest of all.
    std::size_t max_pending_launches = 16;
};

class SingleInstance final : public Plugin {
public:
    explicit SingleInstance(SecondLaunchCallback callback, SingleInstanceOptions options = {});
    ~SingleInstance() override;

    std::string name() const override { return "single-instance"; }
    // Hands the launch to a running instance and ends the process with status 0, or starts
    // listening. When a running instance of this user is found but does not take the launch
    // within `timeout_ms` (it is stopped, its queue is full, it drops the message), fails (the
    // application does not start beside it). When this instance can neither listen nor hand
    // over (a socket of another user, an unusable socket folder), it says so on standard error
    // and runs on alone.
    [[nodiscard]] Status initialize(AppHandle app, const Context& context) override;
    void on_exit() override;

    // The socket path in use (known after `initialize`).
    const std::filesystem::path& socket_path() const { return m_socket_path; }
    // True while this instance listens for later launches.
    bool is_listening() const { return m_listen_fd >= 0; }

    // Calls the callback as a later launch would (on the calling thread). For test drivers.
    void deliver(std::vector<std::string> args, std::string cwd);

private:
    void serve();
    void stop();

    SecondLaunchCallback m_callback;
    SingleInstanceOptions m_options;
    std::filesystem::path m_socket_path;
    AppHandle m_app;
    int m_listen_fd = -1;
    int m_wake_fds[2] = {-1, -1};
    std::thread m_thread;
    std::uint64_t m_socket_inode = 0;
};

} // namespace sarvo::plugins
