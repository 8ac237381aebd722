#include "brindlow/workspace/logger.hpp"

#include "sarvo/base/failure.hpp"
#include "sarvo/base/semver.hpp"
#include "sarvo/base/system_error.hpp"
#include "sarvo/base/unicode.hpp"
#include "sarvo/base/utf8.hpp"
#include "sarvo/plugins/opener.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace brindlow {
namespace {

constexpr std::string_view k_log_file_name = "desktop.log";

// Writes all of `bytes` to `fd`, retrying short writes and interruptions; gives up silently on
// any other error (a closed console or a full disk loses the line, nothing more).
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The log tells which service the user signs in to and holds the URLs the application opened
// (the loopback bridge's, with its state value, among them): only its owner may read it, and
// only its owner may list or change its folders.
constexpr mode_t k_log_file_mode = 0600;
constexpr mode_t k_log_folder_mode = 0700;

// Why the log file is not used, for the one notice at start; none when it is.
enum class LogFileProblem {
    none,
    cannot_open,
    symbolic_link,
    not_regular,
    other_owner,
    other_names
};

// The log file opened for one line (fd), or why it is not used.
struct LogFileOpen {
    int fd = -1;
    LogFileProblem problem = LogFileProblem::none;
    int error = 0; // the system's error number, for cannot_open
};

// The user the program runs as; only files of theirs are written.
uid_t own_user() {
    static const uid_t user = ::geteuid();
    return user;
}

// Opens the file at `path` with `access` (O_WRONLY | O_APPEND | O_CREAT for a line). A link in
// the file's place is never followed and a FIFO never waited for, and only a regular file of
// the user's own with no other name is kept. Another local user who can change a folder above
// the log can put anything at its path: a file of theirs, or a second name of one of the user's
// readable files, would hand them every line.
LogFileOpen open_log_file(const char* path, int access) {
    LogFileOpen opened;
    do {
        opened.fd = ::open(path, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, k_log_file_mode);
    } while (opened.fd < 0 && errno == EINTR);
    if (opened.fd < 0) {
        opened.error = errno;
        // A link fails with ELOOP; a FIFO that nobody reads, with ENXIO.
        opened.problem = opened.error == ELOOP   ? LogFileProblem::symbolic_link
                         : opened.error == ENXIO ? LogFileProblem::not_regular
                                                 : LogFileProblem::cannot_open;
        return opened;
    }
    struct stat info {};
    if (::fstat(opened.fd, &info) != 0) {
        opened.error = errno;
        opened.problem = LogFileProblem::cannot_open;
    } else if (!S_ISREG(info.st_mode)) {
        opened.problem = LogFileProblem::not_regular;
    } else if (info.st_uid != own_user()) {
        opened.problem = LogFileProblem::other_owner;
    } else if (info.st_nlink != 1) {
        opened.problem = LogFileProblem::other_names;
    }
    if (opened.problem != LogFileProblem::none) {
        ::close(opened.fd);
        opened.fd = -1;
    }
    return opened;
}

// Creates `folder` and each missing folder above it with the private mode. Folders that exist
// are left as they are; any failure is left for the open to notice.
void create_private_folders(const std::filesystem::path& folder) {
    if (folder.empty() || ::mkdir(folder.c_str(), k_log_folder_mode) == 0 || errno != ENOENT) {
        return;
    }
    create_private_folders(folder.parent_path());
    ::mkdir(folder.c_str(), k_log_folder_mode);
}

// The log path, copied on the stack under its lock so that a line costs no allocation for it.
// A path of PATH_MAX bytes or more is taken as none: the kernel refuses to open it anyway.
class LogPathCopy {
public:
    explicit LogPathCopy(WorkspaceState& state) {
        auto guard = state.log_path.lock();
        if (guard.poisoned() || !*guard || (*guard)->size() >= m_text.size()) {
            return;
        }
        const std::string& path = **guard;
        path.copy(m_text.data(), path.size());
        m_text[path.size()] = '\0';
        m_size = path.size();
        m_present = true;
    }

    explicit operator bool() const { return m_present; }
    const char* c_str() const { return m_text.data(); }
    std::string_view view() const { return {m_text.data(), m_size}; }

private:
    std::array<char, PATH_MAX> m_text;
    std::size_t m_size = 0;
    bool m_present = false;
};

// Opens the log file for appending a line, creating it and its missing folders with the private
// modes. The open is tried first: when it succeeds the folders exist, so the common case costs
// no extra system call; only a missing folder makes it create them and try again.
LogFileOpen open_for_append(const char* path, std::string_view path_text) {
    constexpr int k_append = O_WRONLY | O_APPEND | O_CREAT;
    LogFileOpen opened = open_log_file(path, k_append);
    if (opened.problem == LogFileProblem::cannot_open && opened.error == ENOENT) {
        create_private_folders(std::filesystem::path(path_text).parent_path());
        opened = open_log_file(path, k_append);
    }
    return opened;
}

void append_line(const LogPathCopy& path, std::string_view line) {
    const LogFileOpen opened = open_for_append(path.c_str(), path.view());
    if (opened.fd < 0) {
        return;
    }
    write_all(opened.fd, line);
    ::close(opened.fd);
}

// Takes every mode bit outside `allowed` (group, others, the special bits) off what `fd` is
// open on, adding none.
void narrow_mode(int fd, mode_t allowed) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return;
    }
    const mode_t mode = info.st_mode & 07777;
    if ((mode & ~allowed) != 0) {
        // A read-only file system: the mode stays, and the lines still go on.
        (void)::fchmod(fd, mode & allowed);
    }
}

std::string problem_text(const LogFileOpen& opened) {
    switch (opened.problem) {
    case LogFileProblem::none:
        break;
    case LogFileProblem::cannot_open:
        return "it cannot be opened: " + sarvo::system_error_text(opened.error);
    case LogFileProblem::symbolic_link:
        return "it is a symbolic link";
    case LogFileProblem::not_regular:
        return "it is not a regular file";
    case LogFileProblem::other_owner:
        return "it belongs to another user";
    case LogFileProblem::other_names:
        return "it has other names (hard links)";
    }
    return {};
}

// An earlier version (or a hand-made folder) may have left the log readable by every local
// user: its own folder and the file are narrowed to the private modes, the folder only when it
// is no link and the user's own, the file only when a line would be written to it. Folders
// above it belong to the user's wider setup and are left as they are. Then, when the file is
// not one a line would be written to, standard error says so once, with the reason.
void prepare_log_file(const std::string& path) {
    const std::filesystem::path file(path);
    if (const int folder = ::open(file.parent_path().c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        folder >= 0) {
        struct stat info {};
        if (::fstat(folder, &info) == 0 && info.st_uid == own_user()) {
            narrow_mode(folder, k_log_folder_mode);
        }
        ::close(folder);
    }
    LogFileOpen opened = open_for_append(path.c_str(), path);
    if (opened.fd >= 0) {
        narrow_mode(opened.fd, k_log_file_mode);
        ::close(opened.fd);
        return;
    }
    if (opened.problem == LogFileProblem::cannot_open && opened.error == EACCES) {
        // A file the user may not write to may still be readable by others.
        if (const LogFileOpen readable = open_log_file(path.c_str(), O_RDONLY); readable.fd >= 0) {
            narrow_mode(readable.fd, k_log_file_mode);
            ::close(readable.fd);
        }
    }
    sarvo::write_stderr_line("diagnostic log: " + path + " is not used: " + problem_text(opened) +
                             "; log lines go to the console only");
}

bool is_console_error_level(std::string_view level) {
    return level == "WARN" || level == "ERROR";
}

// The log folder: the per-user log folder, else the data folder's "logs", else none.
std::optional<std::string> resolve_log_file(const sarvo::AppHandle& app) {
    sarvo::PathResolver folders = app.path();
    std::optional<std::filesystem::path> folder;
    if (auto logs = folders.app_log_dir()) {
        folder = *logs;
    } else if (auto data = folders.app_data_dir()) {
        folder = *data / "logs";
    }
    if (!folder) {
        return std::nullopt;
    }
    return sarvo::to_valid_utf8((*folder / k_log_file_name).string());
}

std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// The digits of the last whole second a thread wrote a line in. They change once a second, so
// most lines copy them instead of dividing again. Plain bytes: nothing runs at thread exit.
struct SecondsText {
    std::int64_t seconds = -1;
    std::array<char, 20> text{}; // the digits of any non-negative std::int64_t
    std::size_t size = 0;
};
thread_local SecondsText t_last_seconds;

// The time text of a moment (see format_log_time), built on the stack.
class LogTimeText {
public:
    explicit LogTimeText(std::chrono::system_clock::time_point now) {
        using namespace std::chrono;
        auto since_epoch = now.time_since_epoch();
        if (since_epoch < decltype(since_epoch)::zero()) {
            constexpr std::string_view k_before_epoch = "0.000Z";
            m_size = k_before_epoch.copy(m_text.data(), k_before_epoch.size());
            return;
        }
        auto whole = duration_cast<seconds>(since_epoch);
        auto millis = duration_cast<milliseconds>(since_epoch - whole).count();
        SecondsText& digits = t_last_seconds;
        if (digits.seconds != whole.count()) {
            digits.seconds = whole.count();
            digits.size = static_cast<std::size_t>(
                std::to_chars(digits.text.data(), digits.text.data() + digits.text.size(),
                              digits.seconds)
                    .ptr -
                digits.text.data());
        }
        char* end = std::copy_n(digits.text.data(), digits.size, m_text.data());
        *end++ = '.';
        *end++ = static_cast<char>('0' + millis / 100);
        *end++ = static_cast<char>('0' + millis / 10 % 10);
        *end++ = static_cast<char>('0' + millis % 10);
        *end++ = 'Z';
        m_size = static_cast<std::size_t>(end - m_text.data());
    }

    std::string_view view() const { return {m_text.data(), m_size}; }

private:
    std::array<char, 32> m_text;
    std::size_t m_size = 0;
};

// The part of a line before its meta: time, level, scope and message.
class LineHead {
public:
    LineHead(std::chrono::system_clock::time_point now, std::string_view level,
             std::string_view scope, std::string_view message)
        : m_time(now), m_level(level), m_scope(scope), m_message(message),
          m_size(m_time.view().size() + level.size() + scope.size() + message.size() +
                 k_separators_size) {}
    LineHead(const LineHead&) = delete;
    LineHead& operator=(const LineHead&) = delete;

    std::size_t size() const { return m_size; }
    // Copies the head to `at`, which has room for size() bytes; gives where it ends. The
    // separators are copied by size known here, which takes a store each, not a call.
    char* copy_to(char* at) const {
        at = copy_text(at, m_time.view());
        at = copy_separator(at, " [");
        at = copy_text(at, m_level);
        at = copy_separator(at, "] [");
        at = copy_text(at, m_scope);
        at = copy_separator(at, "] ");
        return copy_text(at, m_message);
    }

private:
    static constexpr std::size_t k_separators_size = 7; // " [", "] [", "] "

    static char* copy_text(char* at, std::string_view text) {
        return at + text.copy(at, text.size());
    }
    template <std::size_t N> static char* copy_separator(char* at, const char (&separator)[N]) {
        std::memcpy(at, separator, N - 1);
        return at + (N - 1);
    }

    LogTimeText m_time;
    std::string_view m_level;
    std::string_view m_scope;
    std::string_view m_message;
    std::size_t m_size;
};

// Room for the meta of a usual line, so that building a line in a string allocates once; a
// larger meta grows it.
constexpr std::size_t k_meta_room = 128;

// The whole line (see format_log_line) added to `line`. The head is copied into place at once;
// the meta is written straight after it.
void append_log_line(std::string& line, const LineHead& head, const sarvo::Json* meta) {
    const std::size_t start = line.size();
    line.reserve(start + head.size() + k_meta_room);
    line.resize(start + head.size());
    head.copy_to(line.data() + start);
    if (meta != nullptr) {
        line += ' ';
        sarvo::append_compact(line, *meta);
    }
    line += '\n';
}

// Room on the stack for a usual line, so that writing it allocates nothing.
constexpr std::size_t k_stack_line_room = 1024;

// A line built on the stack when it fits there, else in a string of its own.
class LineText {
public:
    LineText(const LineHead& head, const sarvo::Json* meta) {
        // The head, the space before the meta and the line feed.
        if (head.size() + 2 <= m_room.size()) {
            char* at = head.copy_to(m_room.data());
            char* const last = m_room.data() + m_room.size() - 1; // kept for the line feed
            if (meta != nullptr) {
                *at++ = ' ';
                auto written = sarvo::write_compact_into(
                    std::span<char>(at, static_cast<std::size_t>(last - at)), *meta);
                at = written ? at + *written : nullptr;
            }
            if (at != nullptr) {
                *at++ = '\n';
                m_text =
                    std::string_view(m_room.data(), static_cast<std::size_t>(at - m_room.data()));
                return;
            }
        }
        append_log_line(m_spill, head, meta);
        m_text = m_spill;
    }
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    std::string_view view() const { return m_text; }

private:
    std::array<char, k_stack_line_room> m_room;
    std::string m_spill;
    std::string_view m_text;
};

void write_log_line(const sarvo::AppHandle& app, std::string_view level, std::string_view scope,
                    std::string_view message, const sarvo::Json* meta) {
    try {
        const LineHead head(std::chrono::system_clock::now(), level, scope, message);
        const LineText text(head, meta);
        const std::string_view line = text.view();

        // One write per console line, so lines of different threads do not mix on a pipe. Most
        // lines end in their line feed alone and go out as they are.
        int console_fd = is_console_error_level(level) ? STDERR_FILENO : STDOUT_FILENO;
        std::string_view kept = sarvo::trim_end_white_space(line);
        if (kept.size() + 1 == line.size()) {
            write_all(console_fd, line);
        } else {
            std::string console(kept);
            console += '\n';
            write_all(console_fd, console);
        }

        if (const LogPathCopy path(get_workspace_state(app)); path) {
            // O_APPEND and a single write per line keep each line whole in the file.
            append_line(path, line);
        }
    } catch (const std::exception& error) {
        // Only an allocation can fail above. The line is dropped rather than take the caller
        // down (callers log while holding their own locks); say so without allocating.
        write_all(STDERR_FILENO, "write_log: line dropped: ");
        write_all(STDERR_FILENO, error.what());
        write_all(STDERR_FILENO, "\n");
    }
}

enum class LogFileAction { open, reveal };

sarvo::Status hand_log_file_to_opener(const sarvo::AppHandle& app, LogFileAction action) {
    std::optional<std::string> path = current_log_path(app);
    if (!path) {
        return sarvo::fail(std::string(k_log_path_unavailable));
    }
    write_log(app, "INFO", "main",
              action == LogFileAction::open ? "open diagnostic log" : "reveal diagnostic log",
              sarvo::Json{{"logPath", *path}});
    auto* opener = app.plugin<sarvo::plugins::Opener>();
    if (opener == nullptr) {
        return sarvo::fail("the opener plugin is not registered");
    }
    return action == LogFileAction::open ? opener->open_path(*path) : opener->reveal(*path);
}

} // namespace

std::string format_log_time(std::chrono::system_clock::time_point now) {
    return std::string(LogTimeText(now).view());
}

std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view level,
                            std::string_view scope, std::string_view message,
                            const std::optional<sarvo::Json>& meta) {
    std::string line;
    append_log_line(line, LineHead(now, level, scope, message), meta ? &*meta : nullptr);
    return line;
}

void write_log(const sarvo::AppHandle& app, std::string_view level, std::string_view scope,
               std::string_view message, const std::optional<sarvo::Json>& meta) {
    write_log_line(app, level, scope, message, meta ? &*meta : nullptr);
}

void write_log(const sarvo::AppHandle& app, std::string_view level, std::string_view scope,
               std::string_view message, const sarvo::Json& meta) {
    write_log_line(app, level, scope, message, &meta);
}

void init_logger(const sarvo::AppHandle& app) {
    std::optional<std::string> path = resolve_log_file(app);
    bool stored = false;
    {
        auto guard = get_workspace_state(app).log_path.lock();
        if (!guard.poisoned()) {
            *guard = path;
            stored = true;
        }
    }
    // Without a stored path no line goes to the file, so there is nothing to prepare.
    if (path && stored) {
        prepare_log_file(*path);
    }
    write_log(app, "INFO", "logger", "desktop log session started",
              sarvo::Json{{"packaged", true},
                          {"pid", static_cast<long long>(::getpid())},
                          {"version", sarvo::to_string(app.package_info().version)}});
    write_log(app, "INFO", "main", "desktop logger initialized",
              sarvo::Json{{"logPath", path ? sarvo::Json(*path) : sarvo::Json(nullptr)}});
}

std::optional<std::string> current_log_path(const sarvo::AppHandle& app) {
    return get_log_file_path(get_workspace_state(app));
}

void log_message(const sarvo::AppHandle& app, std::string_view level, std::string_view scope,
                 std::string_view message, const std::optional<sarvo::Json>& meta) {
    std::string upper = ascii_upper(sarvo::trim_white_space(level));
    std::string_view normalized_level =
        is_console_error_level(upper) ? std::string_view(upper) : std::string_view("INFO");
    std::string_view trimmed_scope = sarvo::trim_white_space(scope);
    std::string_view trimmed_message = sarvo::trim_white_space(message);
    write_log(app, normalized_level, trimmed_scope.empty() ? "renderer" : trimmed_scope,
              trimmed_message.empty() ? "(empty log message)" : trimmed_message, meta);
}

std::optional<std::string> get_log_file_path(WorkspaceState& state) {
    auto guard = state.log_path.lock();
    if (guard.poisoned()) {
        return std::nullopt;
    }
    return *guard;
}

sarvo::Status open_log_file(const sarvo::AppHandle& app) {
    return hand_log_file_to_opener(app, LogFileAction::open);
}

sarvo::Status reveal_log_file(const sarvo::AppHandle& app) {
    return hand_log_file_to_opener(app, LogFileAction::reveal);
}

} // namespace brindlow
