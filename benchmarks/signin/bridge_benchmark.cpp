// The loopback sign-in bridge under load, over real TCP: sequential requests per second with
// its log lines (to the log file and the console, which go to files here), side by side with a
// minimal loopback server that answers the same bytes, once logging nothing and once writing the
// same log lines (the floors); and how long a client waits for its answer while 1, 10 or 50
// others are connected and say nothing.
//
// Run: build/default/benchmarks/signin/bridge_benchmark

#include "bridge_server.hpp"
#include "brindlow/app/app_state.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/testing/tcp_client.hpp"
#include "brindlow/workspace/logger.hpp"
#include "config/config.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using brindlow::testing::TcpClient;

// One application on the headless backend with the bridge started; lives for the whole run.
class BridgeUnderTest {
public:
    explicit BridgeUnderTest(const std::filesystem::path& folder)
        : m_state(std::make_shared<brindlow::AppState>("brindlow", "https://brindlow.example/login",
                                                       brindlow::new_bridge_state())) {
        *m_state->log_path.lock() = (folder / "logs" / "desktop.log").string();
        sarvo::Builder builder;
        brindlow::manage_app_state(builder, m_state);
        auto built = builder.build(brindlow::build_app_context({}));
        if (!built) {
            std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
            std::exit(1);
        }
        m_app.emplace(std::move(*built));
        m_driver.emplace(*m_app);
        m_loop.emplace(*m_app);
        sarvo::Status started = sarvo::fail("not run");
        m_driver->run_on_loop([&] { started = brindlow::start_auth_bridge(m_app->handle()); });
        if (!started) {
            std::fprintf(stderr, "bridge failed: %s\n", started.error().c_str());
            std::exit(1);
        }
        m_port = **m_state->bridge_port.lock();
    }

    std::uint16_t port() const { return m_port; }
    std::string current_state() { return *m_state->bridge_state.lock(); }

private:
    std::shared_ptr<brindlow::AppState> m_state;
    std::optional<sarvo::App> m_app;
    std::optional<sarvo::headless::Driver> m_driver;
    std::optional<sarvo::headless::LoopThread> m_loop;
    std::uint16_t m_port = 0;
};

// Whether the minimal server writes the bridge's log lines of an accepted sign-in.
enum class FloorLog { none, same_lines };

// The floor: accept, read the request line, write the bridge's success bytes, close. No checks,
// no state. With FloorLog::same_lines it also writes the two lines the bridge logs for an
// accepted sign-in, as plain system calls: each line once to the console and once to its own
// log file, opened for appending and closed again.
class MinimalServer {
public:
    MinimalServer(FloorLog log, std::filesystem::path log_file)
        : m_listener(*brindlow::bind_bridge_listener("127.0.0.1")), m_log(log),
          m_log_file(std::move(log_file)) {
        // The time text of now has the length of the bridge's.
        const auto now = std::chrono::system_clock::now();
        m_lines =
            brindlow::format_log_line(now, "INFO", "auth-bridge", "auth bridge request",
                                      sarvo::Json{{"method", "GET"}, {"path", "/auth/complete"}}) +
            brindlow::format_log_line(now, "INFO", "auth-bridge", "auth bridge complete",
                                      sarvo::Json{{"next", "/dashboard"}});
        m_first_line = m_lines.find('\n') + 1;
        m_thread = std::thread([this] { serve(); });
    }
    ~MinimalServer() {
        m_stop = true;
        ::shutdown(m_listener.fd.get(), SHUT_RDWR);
        m_thread.join();
    }
    std::uint16_t port() const { return m_listener.port; }

private:
    void serve() {
        const std::string answer = brindlow::format_http_response(
            brindlow::k_response_complete.status, brindlow::k_response_complete.body);
        std::array<char, brindlow::k_bridge_buffer_bytes> buffer;
        while (!m_stop) {
            const int connection = ::accept4(m_listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            std::size_t filled = 0;
            while (filled < buffer.size()) {
                const ssize_t got =
                    ::recv(connection, buffer.data() + filled, buffer.size() - filled, 0);
                if (got <= 0) {
                    break;
                }
                filled += static_cast<std::size_t>(got);
                if (std::string_view(buffer.data(), filled).find('\n') != std::string_view::npos) {
                    break;
                }
            }
            if (m_log == FloorLog::same_lines) {
                const std::string_view lines = m_lines;
                log_line(lines.substr(0, m_first_line));
                log_line(lines.substr(m_first_line));
            }
            (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    void log_line(std::string_view line) const {
        (void)::write(STDOUT_FILENO, line.data(), line.size());
        const int fd = ::open(m_log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }

    brindlow::BridgeListener m_listener;
    FloorLog m_log;
    std::filesystem::path m_log_file;
    std::string m_lines;
    std::size_t m_first_line = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::filesystem::path g_folder;
BridgeUnderTest* g_bridge = nullptr;
MinimalServer* g_floor = nullptr;
MinimalServer* g_logging_floor = nullptr;

const std::string k_headers = "Host: 127.0.0.1\r\nUser-Agent: bench\r\nAccept: text/html\r\n\r\n";

// One request as the benchmark's client makes it (see TcpClient::reset_on_close).
std::optional<std::string> one_request(std::uint16_t port, std::string_view bytes) {
    return brindlow::testing::request_once(port, bytes, brindlow::testing::OnClose::reset);
}

void count_answer(benchmark::State& state, const std::optional<std::string>& answer) {
    if (!answer || answer->empty()) {
        state.SkipWithError("no answer");
    }
}

// A browser finishing a sign-in: the accepted request, with its rotation, its two log lines and
// the handoff posted to the main thread (where the repeated token is ignored and logged).
void BM_Bridge_AcceptedSignIn(benchmark::State& state) {
    for (auto _ : state) {
        const std::string request = "GET /auth/complete?state=" + g_bridge->current_state() +
                                    "&ott=bench-token&next=%2Fdashboard HTTP/1.1\r\n" + k_headers;
        count_answer(state, one_request(g_bridge->port(), request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Bridge_AcceptedSignIn)->UseRealTime()->MinTime(2.0);

// A request the bridge refuses after one log line (a browser asking for its icon).
void BM_Bridge_NotFound(benchmark::State& state) {
    const std::string request = "GET /favicon.ico HTTP/1.1\r\n" + k_headers;
    for (auto _ : state) {
        count_answer(state, one_request(g_bridge->port(), request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Bridge_NotFound)->UseRealTime()->MinTime(2.0);

// The floor: the same client, the same success bytes, nothing else.
void BM_Floor_MinimalServer(benchmark::State& state) {
    const std::string request =
        "GET /auth/complete?state=x&ott=bench-token HTTP/1.1\r\n" + k_headers;
    for (auto _ : state) {
        count_answer(state, one_request(g_floor->port(), request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Floor_MinimalServer)->UseRealTime()->MinTime(2.0);

// The floor of an accepted sign-in: the same, with the bridge's two log lines of one.
void BM_Floor_MinimalServerWithLogLines(benchmark::State& state) {
    const std::string request =
        "GET /auth/complete?state=x&ott=bench-token HTTP/1.1\r\n" + k_headers;
    for (auto _ : state) {
        count_answer(state, one_request(g_logging_floor->port(), request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Floor_MinimalServerWithLogLines)->UseRealTime()->MinTime(2.0);

// Clients connect and send nothing; how long does the next client wait for its answer?
void BM_Bridge_WaitBehindStalledClients(benchmark::State& state) {
    const std::string request = "GET /favicon.ico HTTP/1.1\r\n" + k_headers;
    for (auto _ : state) {
        std::vector<std::unique_ptr<TcpClient>> stalled;
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            stalled.push_back(std::make_unique<TcpClient>(g_bridge->port()));
            // Gone with a reset, so that the bridge drops them without a line of its own.
            stalled.back()->reset_on_close();
        }
        const auto start = std::chrono::steady_clock::now();
        count_answer(state, one_request(g_bridge->port(), request));
        const auto waited = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(waited).count());
    }
}
BENCHMARK(BM_Bridge_WaitBehindStalledClients)
    ->UseManualTime()
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/brindlow-bridge-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    g_folder = pattern;

    // The bridge's console lines go to a file, as they would for an application started from
    // the desktop; the benchmark's report goes to the terminal it was started from.
    std::fflush(nullptr);
    const int report_fd = dup(STDOUT_FILENO);
    const int report_err_fd = dup(STDERR_FILENO);
    std::FILE* console = std::fopen((g_folder / "console.txt").c_str(), "w");
    dup2(fileno(console), STDOUT_FILENO);
    dup2(fileno(console), STDERR_FILENO);
    std::fclose(console);
    std::ofstream report("/proc/self/fd/" + std::to_string(report_fd));
    std::ofstream report_err("/proc/self/fd/" + std::to_string(report_err_fd));

    {
        BridgeUnderTest bridge(g_folder);
        MinimalServer floor(FloorLog::none, {});
        MinimalServer logging_floor(FloorLog::same_lines, g_folder / "logs" / "floor.log");
        g_bridge = &bridge;
        g_floor = &floor;
        g_logging_floor = &logging_floor;
        benchmark::ConsoleReporter reporter;
        reporter.SetOutputStream(&report);
        reporter.SetErrorStream(&report_err);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_bridge = nullptr;
        g_floor = nullptr;
        g_logging_floor = nullptr;
        report << "log file: " << std::filesystem::file_size(g_folder / "logs" / "desktop.log")
               << " bytes written" << std::endl;
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
    return 0;
}
