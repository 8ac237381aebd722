// write_log to the log file against the system-call floor: a plain loop that opens the file for
// appending (never through a link, never waiting), looks at what it opened, writes the same bytes
// and closes it. The console copy of each line goes to
// /dev/null for the run. write_log also has to write that console copy, one more system call
// per line, so a second floor adds the same console write to the plain loop.

#include "brindlow/workspace/logger.hpp"
#include "config/config.hpp"
#include "sarvo/plugins/opener.hpp"

#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view k_message = "navigated main window to the desktop bridge page";

const sarvo::Json& meta() {
    static const sarvo::Json value = {{"next", "/dashboard"}, {"window", "main"}};
    return value;
}

// A home folder of its own and the console on /dev/null while the benchmark runs.
class Setting {
public:
    Setting() {
        std::string pattern = "/tmp/brindlow-bench-XXXXXX";
        m_home = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        setenv("HOME", m_home.c_str(), 1);
        m_saved_out = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Setting() {
        dup2(m_saved_out, STDOUT_FILENO);
        close(m_saved_out);
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;
    const std::string& home() const { return m_home; }

private:
    std::string m_home;
    int m_saved_out = -1;
};

void BM_WriteLog(benchmark::State& state) {
    Setting setting;
    auto app_state = std::make_shared<brindlow::WorkspaceState>(
        "brindlow", std::string(brindlow::k_frontend_url));
    sarvo::Builder builder;
    builder.manage(app_state);
    auto app = builder.build(brindlow::build_app_context(sarvo::Assets{}));
    if (!app) {
        state.SkipWithError(app.error().c_str());
        return;
    }
    brindlow::init_logger(app->handle());
    for (auto _ : state) {
        brindlow::write_log(app->handle(), "INFO", "main", k_message, meta());
    }
    state.SetItemsProcessed(state.iterations());
}

enum class Console { none, also };

void open_append_close(benchmark::State& state, Console console) {
    Setting setting;
    std::string folder = setting.home() + "/Library/Logs/example.brindlow.desktop";
    std::filesystem::create_directories(folder);
    std::string path = folder + "/desktop.log";
    // The same bytes write_log appends (the time text of now has the same length).
    std::string line = brindlow::format_log_line(std::chrono::system_clock::now(), "INFO", "main",
                                                 k_message, meta());
    for (auto _ : state) {
        int fd = open(path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info {};
        if (fd < 0 || fstat(fd, &info) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            state.SkipWithError("open failed");
            return;
        }
        benchmark::DoNotOptimize(info);
        ssize_t written = write(fd, line.data(), line.size());
        benchmark::DoNotOptimize(written);
        close(fd);
        if (console == Console::also) {
            written = write(STDOUT_FILENO, line.data(), line.size());
            benchmark::DoNotOptimize(written);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OpenAppendCloseFloor(benchmark::State& state) {
    open_append_close(state, Console::none);
}

void BM_OpenAppendCloseWithConsoleFloor(benchmark::State& state) {
    open_append_close(state, Console::also);
}

BENCHMARK(BM_WriteLog);
BENCHMARK(BM_OpenAppendCloseFloor);
BENCHMARK(BM_OpenAppendCloseWithConsoleFloor);

} // namespace

BENCHMARK_MAIN();
