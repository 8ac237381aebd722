// session-guard: runs a test command under a session bus of its own and makes sure that nothing
// the test started outlives it.
//
//     session-guard COMMAND [ARGS...]
//
// The command runs under dbus-run-session, which ends its bus when the command ends. This
// process is a child subreaper, so every process the test leaves behind (a bus daemon, an
// accessibility bus launcher, a server) becomes its child once its own parent is gone. After the
// command has ended, whatever is still running when a grace period is over is named on standard
// error, killed and reaped, and the guard ends with status 1 even when the command succeeded.
// Otherwise it ends with the command's status (128 + the signal when a signal ended it).

#include "sarvo/base/system_error.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// How long processes of the test may take to end after the command ended (a bus daemon notices
// its bus is gone, a server shuts down); a bound on a stuck process, not a measure. The
// guard's own test shortens it with SESSION_GUARD_GRACE_MS.
std::chrono::milliseconds grace() {
    if (const char* text = std::getenv("SESSION_GUARD_GRACE_MS")) {
        return std::chrono::milliseconds(std::strtol(text, nullptr, 10));
    }
    return std::chrono::seconds(10);
}

volatile sig_atomic_t g_child = 0;

void forward_signal(int signal) {
    if (g_child > 0) {
        kill(g_child, signal);
    }
}

int status_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return 1;
}

// Reaps every child that has ended; true when no child is left at all.
bool reap_ended() {
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) {
            continue;
        }
        return pid < 0 && errno == ECHILD;
    }
}

// Waits until no child is left, or until `until`; true when none is left.
bool wait_for_no_children(std::chrono::steady_clock::time_point until) {
    while (!reap_ended()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string command_line(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char& c : text) {
        if (c == '\0') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// The processes whose parent is this one.
std::vector<pid_t> children() {
    std::vector<pid_t> result;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return result;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
            std::to_string(ppid) == self && state != 'Z') {
            result.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: session-guard COMMAND [ARGS...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "session-guard: cannot become a subreaper: %s\n",
                     sarvo::system_error_text(errno).c_str());
        return 2;
    }
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "session-guard: fork: %s\n", sarvo::system_error_text(errno).c_str());
        return 2;
    }
    if (child == 0) {
        // Ends with the guard, should the guard itself be killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(args[0], args.data());
        std::fprintf(stderr, "session-guard: cannot run dbus-run-session: %s\n",
                     sarvo::system_error_text(errno).c_str());
        _exit(127);
    }
    g_child = child;
    std::signal(SIGTERM, forward_signal);
    std::signal(SIGINT, forward_signal);

    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    int status = status_of(wait_status);

    if (wait_for_no_children(std::chrono::steady_clock::now() + grace())) {
        return status;
    }
    // Whatever is left was started by the test and outlived it.
    const auto until = std::chrono::steady_clock::now() + grace();
    for (;;) {
        std::vector<pid_t> left = children();
        for (pid_t pid : left) {
            std::fprintf(stderr, "session-guard: still running after the test: %d %s\n",
                         static_cast<int>(pid), command_line(pid).c_str());
            kill(pid, SIGKILL);
        }
        if (wait_for_no_children(std::chrono::steady_clock::now() + std::chrono::seconds(1)) ||
            std::chrono::steady_clock::now() >= until) {
            break;
        }
    }
    return status == 0 ? 1 : status;
}
