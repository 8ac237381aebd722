// Whole page calls on the native side, without a display: a page's message text goes in as the
// GTK page channel receives it, through the shell's invoke path (the access check, the
// application's dispatcher) and the text the page would read comes out. The application is the
// real one (its compiled configuration, access tables and dispatcher) on the headless backend,
// with its main window open; the heap allocations of every call are counted.

#include "allocation_counter.hpp"
#include "brindlow/app/app_state.hpp"
#include "brindlow/app/dispatcher.hpp"
#include "brindlow/workspace/windows.hpp"
#include "config/config.hpp"
#include "ipc_message.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

const std::string k_secret = "00112233445566778899aabbccddeeff";
// Only answered, never written to.
constexpr std::string_view k_log_path = "/nonexistent/desktop.log";

// The application with its main window open, its loop on a thread of its own; built once.
class Shell {
public:
    Shell() {
        sarvo::Builder builder;
        builder.invoke_handler(brindlow::dispatch_command).setup([](sarvo::App& app) {
            auto main = brindlow::ensure_main_window(app.handle());
            return main ? sarvo::Status{} : sarvo::fail(main.error());
        });
        auto state = std::make_shared<brindlow::AppState>(
            "brindlow", "https://brindlow.example/login", "bridge-1");
        *state->log_path.lock() = std::string(k_log_path);
        brindlow::manage_app_state(builder, std::move(state));
        auto app = builder.build(brindlow::build_app_context(sarvo::Assets{}));
        if (!app) {
            std::fprintf(stderr, "page_call_benchmark: %s\n", app.error().c_str());
            std::abort();
        }
        m_app.emplace(std::move(*app));
        m_driver.emplace(*m_app);
        m_loop.emplace(*m_app);
        m_page = *sarvo::url::parse("https://brindlow.example/dashboard");
        if (!m_driver->sync()) {
            std::fprintf(stderr, "page_call_benchmark: the event loop did not start\n");
            std::abort();
        }
    }

    sarvo::headless::Driver& driver() { return *m_driver; }
    const std::optional<sarvo::url::Url>& page() const { return m_page; }

private:
    std::optional<sarvo::App> m_app;
    std::optional<sarvo::headless::Driver> m_driver;
    std::optional<sarvo::headless::LoopThread> m_loop;
    std::optional<sarvo::url::Url> m_page;
};

Shell& shell() {
    static Shell instance;
    return instance;
}

// Keeps the reply as the page would read its text.
class KeptReply final : public sarvo::gtk::IpcReplySink {
public:
    void send(const sarvo::gtk::IpcReply& reply) override { m_reply = reply; }
    const sarvo::gtk::IpcReply& reply() const { return m_reply; }

private:
    sarvo::gtk::IpcReply m_reply;
};

// Runs on the loop thread, where the page channel hands calls to the shell.
[[gnu::noinline]] void run_calls(benchmark::State& state, sarvo::RuntimeEvents& events,
                                 const std::string& text, bool ok, const std::string& expected) {
    const std::optional<sarvo::url::Url>& page = shell().page();
    const sarvo::gtk::IpcWindow window{k_secret, "main", page};
    KeptReply sink;
    const long before = brindlow::bench::allocation_count();
    for (auto _ : state) {
        sarvo::gtk::receive_ipc_message(text, window, events, sink);
        benchmark::DoNotOptimize(sink.reply());
    }
    const long allocations = brindlow::bench::allocation_count() - before;
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (sink.reply().ok != ok || sink.reply().text != expected) {
        state.SkipWithError(("unexpected answer: " + sink.reply().text).c_str());
    }
}

void run_page_call(benchmark::State& state, const std::string& command, const std::string& body,
                   bool ok, const std::string& expected) {
    const std::string text = k_secret + "\n" + body + "\n" + command;
    sarvo::headless::Driver& driver = shell().driver();
    const bool ran =
        driver.run_on_loop([&] { run_calls(state, driver.events(), text, ok, expected); });
    if (!ran) {
        state.SkipWithError("the event loop did not run the calls");
    }
}

// The profiled call: a string answer, no arguments.
void BM_page_call_get_app_version(benchmark::State& state) {
    run_page_call(state, "get_app_version", "{}", true, "\"0.1.24\"");
}

// Arguments the command does not read.
void BM_page_call_is_packaged_small_args(benchmark::State& state) {
    run_page_call(state, "is_packaged", R"({"i":1234})", true, "true");
}

// An answer the command gives as a key-sorted value.
void BM_page_call_get_log_file_path(benchmark::State& state) {
    run_page_call(state, "get_log_file_path", "{}", true, "\"" + std::string(k_log_path) + "\"");
}

// A name that is no command: the shell's rejection text.
void BM_page_call_not_found(benchmark::State& state) {
    run_page_call(state, "no_such_command", "{}", false, "Command no_such_command not found");
}

// The loop thread runs the calls while the benchmark's thread waits: real time is the measure.
BENCHMARK(BM_page_call_get_app_version)->UseRealTime();
BENCHMARK(BM_page_call_is_packaged_small_args)->UseRealTime();
BENCHMARK(BM_page_call_get_log_file_path)->UseRealTime();
BENCHMARK(BM_page_call_not_found)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
