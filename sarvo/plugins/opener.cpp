#include "sarvo/plugins/opener.hpp"

#include "sarvo/base/system_error.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sarvo::plugins {

namespace {

// The executable `name` in the folders of PATH, as the shell's own lookup would find it.
std::optional<std::string> find_on_path(std::string_view name) {
    const char* env = std::getenv("PATH");
    std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        std::size_t colon = path.find(':');
        std::string_view folder = path.substr(0, colon);
        std::string candidate(folder.empty() ? "." : folder);
        candidate += '/';
        candidate += name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        path.remove_prefix(colon + 1);
    }
}

// What the child does between fork and exec: only calls that are safe after fork in a
// threaded process.
void exec_child(const char* program, char* const* argv, int error_fd, int output_fd) {
    if (output_fd >= 0) {
        dup2(output_fd, STDOUT_FILENO);
        dup2(output_fd, STDERR_FILENO);
    }
    // The application ignores SIGPIPE and may block signals; the launched program starts clean.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors of the application (sockets, files) do not leak into the launched program.
    close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    execve(program, argv, environ);
    int error = errno;
    (void)!write(error_fd, &error, sizeof(error));
    _exit(127);
}

struct Argv {
    explicit Argv(const std::vector<std::string>& args) {
        storage = args;
        for (auto& arg : storage) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);
    }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// Reads the exec error the child reports on `fd`; 0 when the program was started.
int read_exec_error(int fd) {
    int error = 0;
    for (;;) {
        ssize_t got = read(fd, &error, sizeof(error));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got == static_cast<ssize_t>(sizeof(error)) ? error : 0;
    }
}

void reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Starts `program` detached: a double fork, so that the program is never a child of ours and
// never becomes a zombie; the intermediate child is reaped at once.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    Argv argv(args);
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        return fail(system_error_text(errno));
    }
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(error_pipe[0]);
        close(error_pipe[1]);
        return fail(system_error_text(error));
    }
    if (child == 0) {
        close(error_pipe[0]);
        pid_t grandchild = fork();
        if (grandchild < 0) {
            int error = errno;
            (void)!write(error_pipe[1], &error, sizeof(error));
            _exit(1);
        }
        if (grandchild > 0) {
            _exit(0);
        }
        setsid();
        exec_child(program.c_str(), argv.pointers.data(), error_pipe[1], -1);
    }
    close(error_pipe[1]);
    int status = 0;
    reap(child, &status);
    int error = read_exec_error(error_pipe[0]);
    close(error_pipe[0]);
    if (error != 0) {
        return fail(system_error_text(error));
    }
    return {};
}

// Runs `program` and waits for it; its output is discarded. Answers its exit status, or -1.
int run_and_wait(const std::string& program, const std::vector<std::string>& args) {
    Argv argv(args);
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        return -1;
    }
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t child = fork();
    if (child < 0) {
        close(error_pipe[0]);
        close(error_pipe[1]);
        if (null_fd >= 0) {
            close(null_fd);
        }
        return -1;
    }
    if (child == 0) {
        close(error_pipe[0]);
        exec_child(program.c_str(), argv.pointers.data(), error_pipe[1], null_fd);
    }
    close(error_pipe[1]);
    if (null_fd >= 0) {
        close(null_fd);
    }
    int error = read_exec_error(error_pipe[0]);
    close(error_pipe[0]);
    int status = 0;
    reap(child, &status);
    if (error != 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// RFC 8089 file URI of an absolute path: every byte outside the unreserved set and "/" is
// percent-encoded, which also keeps the text free of quotes for the GVariant literal below.
std::string file_uri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

bool session_bus_available() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != '\0') {
        return true;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        struct stat info {};
        std::string bus = std::string(runtime) + "/bus";
        return stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }
    return false;
}

} // namespace

Status open_with_default_handler(std::string_view target) {
    std::optional<std::string> launcher = find_on_path("xdg-open");
    if (!launcher) {
        return fail(system_error_text(ENOENT));
    }
    return spawn_detached(*launcher, {"xdg-open", std::string(target)});
}

Status reveal_item_in_dir(const std::filesystem::path& path) {
    char* resolved_text = realpath(path.c_str(), nullptr);
    if (resolved_text == nullptr) {
        return fail(system_error_text(errno));
    }
    std::string resolved(resolved_text);
    std::free(resolved_text);

    if (session_bus_available()) {
        if (std::optional<std::string> gdbus = find_on_path("gdbus")) {
            std::string items = "['" + file_uri(resolved) + "']";
            int status =
                run_and_wait(*gdbus, {"gdbus", "call", "--session", "--timeout", "5", "--dest",
                                      "org.freedesktop.FileManager1", "--object-path",
                                      "/org/freedesktop/FileManager1", "--method",
                                      "org.freedesktop.FileManager1.ShowItems", items, ""});
            if (status == 0) {
                return {};
            }
        }
    }
    // No file manager on the bus: show the folder that holds the item.
    std::filesystem::path folder = std::filesystem::path(resolved).parent_path();
    return open_with_default_handler(folder.empty() ? std::string("/") : folder.string());
}

std::vector<std::string> Opener::page_scripts() const {
    if (!m_intercept) {
        return {};
    }
    return {std::string(opener_click_script())};
}

} // namespace sarvo::plugins
