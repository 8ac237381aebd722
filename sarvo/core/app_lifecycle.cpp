// The application's life: the event loop's start (plugins ready, the setup hook), the exit, the
// shutdown that stops plugins and drops windows and handlers, and the ends of the process.

#include "app_inner.hpp"
#include "runtime.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/plugin.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

namespace sarvo {

namespace {

// Ends the process without running static destructors: other threads (the plugins' listeners,
// threads the application started) may still be running and would race with them.
[[noreturn]] void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace

[[noreturn]] void exit_with_run_failure(std::string_view description) {
    std::string text(k_run_failure_text);
    text += ": ";
    text += description;
    write_stderr_line(text);
    end_process(k_run_failure_status);
}

namespace detail {

AppInner::AppInner(Context context, PluginSet plugins, StateTable states, AppHandlers handlers)
    : m_context(std::move(context)), m_plugins(std::move(plugins)), m_states(std::move(states)),
      m_handlers(std::move(handlers)) {}

AppInner::~AppInner() {
    // Normally done by App; this covers an App whose build failed half-way.
    shutdown();
}

Stage AppInner::take(Step step) {
    Stage stage = m_stage.load();
    while (!m_stage.compare_exchange_weak(stage, next_stage(stage, step))) {
        // Another thread moved it first; `stage` holds the stage it moved to.
    }
    return stage;
}

bool AppInner::is_shut_down() const {
    const Stage stage = m_stage.load();
    return stage == Stage::finished || stage == Stage::discarded;
}

Status AppInner::post(std::function<void()> task) {
    if (is_shut_down() || !m_runtime || !m_runtime->post(std::move(task))) {
        return fail(std::string(k_loop_gone));
    }
    return {};
}

int AppInner::run_loop(App& app, SetupFailure on_setup_failure) {
    const Stage was = take(Step::run_loop);
    check(was == Stage::built || was == Stage::discarded, "an App runs its loop at most once");
    if (was == Stage::discarded) {
        return k_run_failure_status;
    }
    int code =
        m_runtime->run([this, &app, on_setup_failure] { ready_and_setup(app, on_setup_failure); });
    shutdown();
    return code;
}

void AppInner::ready_and_setup(App& app, SetupFailure on_setup_failure) {
    (void)take(Step::loop_ready);
    m_plugins.ready(handle());
    if (!m_handlers.setup) {
        return;
    }
    auto hook = std::move(m_handlers.setup);
    m_handlers.setup = nullptr;
    Status result;
    try {
        result = hook(app);
    } catch (...) {
        result = fail("the setup hook threw: " + caught_exception_text());
    }
    if (result) {
        return;
    }
    m_setup_error = result.error();
    std::string text(k_setup_failure_text);
    text += result.error();
    write_stderr_line(text);
    if (on_setup_failure == SetupFailure::ends_process) {
        end_process(k_setup_failure_status);
    }
    m_runtime->exit(k_setup_failure_status);
}

void AppInner::shutdown() {
    const Stage was = take(Step::shut_down);
    if (was == Stage::finished || was == Stage::discarded) {
        return;
    }
    // First the queue: a plugin thread that waits on a task of it (a window build from a second
    // launch) is woken with a failure, so stopping that plugin below cannot wait for it forever.
    if (m_runtime) {
        m_runtime->refuse_tasks();
    }
    m_plugins.stop();
    m_windows.close_all();
    m_event_bus.close();
    // Handlers may hold application handles; dropping them breaks the ownership cycle.
    m_handlers = AppHandlers{};
}

} // namespace detail

Status AppHandle::run_on_main_thread(std::function<void()> task) const {
    check_handle(m_inner);
    return m_inner->post([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            // Tasks must not end the event loop by throwing.
            report_caught_failure("a task run on the main thread");
        }
    });
}

bool AppHandle::is_main_thread() const {
    check_handle(m_inner);
    return m_inner->runtime().is_main_thread();
}

void AppHandle::exit(int code) const {
    check_handle(m_inner);
    // The runtime takes the request from any thread, also before its loop runs.
    m_inner->runtime().exit(code);
}

App::~App() {
    if (m_inner) {
        m_inner->shutdown();
    }
}

int App::run_return() {
    check(m_inner != nullptr, "a moved-from App was run");
    return m_inner->run_loop(*this, detail::SetupFailure::ends_loop);
}

void App::run() {
    check(m_inner != nullptr, "a moved-from App was run");
    end_process(m_inner->run_loop(*this, detail::SetupFailure::ends_process));
}

const std::optional<std::string>& App::setup_error() const {
    return m_inner->setup_error();
}

} // namespace sarvo
