#pragma once

// Runs a program as a child process with an argument vector, captures its standard output and
// standard error, and always reaps it; a child can also be started, stopped or signalled, and
// finished later with a limit that guards against a hang.

#include "sarvo/base/system_error.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace sarvo::testing {

struct ProcessResult {
    int exit_code = -1; // -1 when the child did not exit normally
    std::string out;
    std::string err;
    bool timed_out = false; // killed because it outlived the limit given to `finish`
};

// A child started by `start_process`, its standard output and standard error on pipes. A child
// still running when the object goes is killed and reaped.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(pid_t pid, int out_fd, int err_fd) : m_pid(pid), m_fds{out_fd, err_fd} {}
    ChildProcess(ChildProcess&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)), m_fds{std::exchange(other.m_fds[0], -1),
                                                       std::exchange(other.m_fds[1], -1)},
          m_error(std::move(other.m_error)) {}
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            (void)finish();
        }
        close_pipes();
    }

    static ChildProcess failed(std::string error) {
        ChildProcess child;
        child.m_error = std::move(error);
        return child;
    }

    pid_t pid() const { return m_pid; }

    // Reads the child's output until it ends and reaps it. With a `limit`, a child still running
    // when it has passed is killed, and the result says so: a guard against a hang, not a
    // measure of speed.
    ProcessResult finish(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        ProcessResult result;
        result.err = m_error;
        if (m_pid <= 0) {
            return result;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + limit.value_or(std::chrono::hours(0));
        pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
        int open_count = 2;
        char buffer[4096];
        while (open_count > 0) {
            int timeout = -1;
            if (limit && !result.timed_out) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<long long>(left.count(), 0));
            }
            const int ready = poll(fds, 2, timeout);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (ready == 0) {
                // Out of time: the pipes close once the child is gone.
                result.timed_out = true;
                ::kill(m_pid, SIGKILL);
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) {
                    continue;
                }
                ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
                if (got > 0) {
                    (i == 0 ? result.out : result.err)
                        .append(buffer, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        close_pipes();
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (WIFEXITED(status)) {
            result.exit_code = WEXITSTATUS(status);
        }
        return result;
    }

private:
    void close_pipes() {
        for (int& fd : m_fds) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }

    pid_t m_pid = -1;
    int m_fds[2] = {-1, -1};
    std::string m_error;
};

// Which process group a child joins.
enum class ProcessGroup {
    inherit, // this process's group
    own,     // a new group led by the child: a child the test stops must be in one, since the
             // kernel ends the stopped members of a group that becomes orphaned (SIGHUP, then
             // SIGCONT) when the shell that started the test run exits before it
};

// Starts a program as a child process. `env` entries "NAME=value" are added to (and override)
// this process's environment; `cwd` (if not empty) is the child's working directory.
inline ChildProcess start_process(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env = {},
                                  const std::string& cwd = {},
                                  ProcessGroup group = ProcessGroup::inherit) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return ChildProcess::failed(std::string("pipe: ") + sarvo::system_error_text(errno));
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return ChildProcess::failed(std::string("pipe: ") + sarvo::system_error_text(error));
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        bool overridden = false;
        for (const std::string& added : env) {
            std::string name = added.substr(0, added.find('='));
            overridden = overridden || text.rfind(name + "=", 0) == 0;
        }
        if (!overridden) {
            environment.push_back(text);
        }
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const std::string& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    if (!cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group == ProcessGroup::own) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    int spawned =
        posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return ChildProcess::failed(std::string("posix_spawn: ") +
                                    sarvo::system_error_text(spawned));
    }
    return ChildProcess(pid, out_pipe[0], err_pipe[0]);
}

// Runs a program to its end (see `start_process`) and gives its status and output.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env = {},
                                 const std::string& cwd = {}) {
    return start_process(argv, env, cwd).finish();
}

// A temporary folder removed with its content when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/sarvo-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace sarvo::testing
