/*
 * Test support that runs a program as a child process and collects its output, plus a temporary
 * folder that deletes itself. `run_process` merges the environment and builds the argument vector.
 * It spawns the program with the pipes' write ends as its stdout and stderr, and polls both read
 * ends until each reports end of file. It then waits for the child and keeps its exit status.
 * `TempDir` makes a unique folder under /tmp when built and removes it recursively when destroyed.
 */
#pragma once

// Runs a program as a child process with an argument vector, captures its standard output and
// standard error, and always reaps it.

#include "sarvo/base/system_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sarvo::testing {

struct ProcessResult {
    int exit_code = -1; // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// `env` entries "NAME=value" are added to (and override) this process's environment; `cwd`
// (if not empty) is the child's working directory.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env = {},
                                 const std::string& cwd = {}) {
    ProcessResult result;
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps these pipe ends out of other spawned programs; the dup2 actions below give
    // the child its own copies on descriptors 1 and 2.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.err = "pipe: " + system_error_text(errno);
        return result;
    }
    std::vector<std::string> environment;
    // An inherited entry is dropped when any added entry has the same name, matched as the name
    // followed by '='. For example, adding HOME=/x drops HOME=/home/me but keeps HOMEPATH=y. The
    // added entries are then appended after the inherited ones.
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
    // These pointers point into argv and environment, which must stay unchanged until posix_spawn
    // returns; the const_cast only fits the C signature.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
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
    pid_t pid = -1;
    // argv[0] is used as the file path and posix_spawn does not search PATH, so argv must not be
    // empty and its first entry must name the program's file.
    int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends at once; while it held one, its read end would never reach
    // end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = "posix_spawn: " + system_error_text(spawned);
        return result;
    }
    // Both pipes are read together, so the child cannot stall on a full stderr pipe while only
    // stdout is being drained.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // This is reached on end of file or on a read error other than EINTR; an
                // interrupted read is retried at the next poll.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

// A temporary folder removed with its content when the object goes.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the pattern must be writable; on
        // failure m_path stays empty and the destructor removes nothing.
        std::string pattern = "/tmp/sarvo-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempDir() {
        if (!m_path.empty()) {
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing out of the destructor.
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
