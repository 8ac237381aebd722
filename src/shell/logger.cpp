#include "brindlow/shell/logger.hpp"

#include "sarvo/base/semver.hpp"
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

int open_for_append(const char* path) {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, k_log_file_mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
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
    explicit LogPathCopy(ShellState& state) {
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

// Appends one line to the file at `path`, creating the file and its missing folders with the
// private modes. The open is tried first: when it succeeds the folders exist, so the common
// case costs no extra system call; only a missing folder makes it create them and try again.
void append_line(const LogPathCopy& path, std::string_view line) {
    int fd = open_for_append(path.c_str());
    if (fd < 0 && errno == ENOENT) {
        create_private_folders(std::filesystem::path(path.view()).parent_path());
        fd = open_for_append(path.c_str());
    }
    if (fd < 0) {
        return;
    }
    write_all(fd, line);
    ::close(fd);
}

// Takes every mode bit outside `allowed` (group, others, the special bits) off `path`, adding
// none. A link is never followed: what it points at is not the logger's to change.
void narrow_mode(const std::filesystem::path& path, mode_t allowed) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
        return;
    }
    const mode_t mode = info.st_mode & 07777;
    if ((mode & ~allowed) != 0) {
        // Not the owner, or a read-only file system: the mode stays, and the lines still go on.
        (void)::chmod(path.c_str(), mode & allowed);
    }
}

// An earlier version (or a hand-made folder) may have left the log readable by every local
// user: its own folder and the file are narrowed to the private modes. Folders above it belong
// to the user's wider setup and are left as they are.
void make_log_private(const std::string& path) {
    const std::filesystem::path file(path);
    narrow_mode(file.parent_path(), k_log_folder_mode);
    narrow_mode(file, k_log_file_mode);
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

        if (const LogPathCopy path(get_shell_state(app)); path) {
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
    {
        auto guard = get_shell_state(app).log_path.lock();
        if (!guard.poisoned()) {
            *guard = path;
        }
    }
    if (path) {
        make_log_private(*path);
    }
    write_log(app, "INFO", "logger", "desktop log session started",
              sarvo::Json{{"packaged", true},
                          {"pid", static_cast<long long>(::getpid())},
                          {"version", sarvo::to_string(app.package_info().version)}});
    write_log(app, "INFO", "main", "desktop logger initialized",
              sarvo::Json{{"logPath", path ? sarvo::Json(*path) : sarvo::Json(nullptr)}});
}

std::optional<std::string> current_log_path(const sarvo::AppHandle& app) {
    return get_log_file_path(get_shell_state(app));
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

std::optional<std::string> get_log_file_path(ShellState& state) {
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
