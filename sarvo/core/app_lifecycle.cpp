// The application's life: the event loop's start (plugins ready, the setup hook), the exit, the
// shutdown that stops plugins and drops windows and handlers, and the ends of the process.

#include "sarvo/core/app.hpp"
#include "sarvo/core/app_inner.hpp"
#include "sarvo/core/plugin.hpp"
#include "sarvo/core/runtime.hpp"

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

AppInner::~AppInner() {
    // Normally done by App; this covers an App whose build failed half-way.
    shutdown();
}

Status AppInner::post(std::function<void()> task) {
    if (shut_down.load() || !runtime || !runtime->post(std::move(task))) {
        return fail(std::string(k_loop_gone));
    }
    return {};
}

void AppInner::ready_and_setup(App& app) {
    ready.store(true);
    plugins.ready(handle());
    if (!setup_hook) {
        return;
    }
    auto hook = std::move(setup_hook);
    setup_hook = nullptr;
    Status result;
    try {
        result = hook(app);
    } catch (...) {
        result = fail("the setup hook threw: " + caught_exception_text());
    }
    if (result) {
        return;
    }
    setup_error = result.error();
    std::string text(k_setup_failure_text);
    text += result.error();
    write_stderr_line(text);
    if (exit_at_once) {
        end_process(k_setup_failure_status);
    }
    runtime->exit(k_setup_failure_status);
}

void AppInner::shutdown() {
    if (shut_down.exchange(true)) {
        return;
    }
    // First the queue: a plugin thread that waits on a task of it (a window build from a second
    // launch) is woken with a failure, so stopping that plugin below cannot wait for it forever.
    if (runtime) {
        runtime->refuse_tasks();
    }
    plugins.stop();
    windows.close_all();
    event_bus.close();
    // Handlers may hold application handles; dropping them breaks the ownership cycle.
    menu_handler = nullptr;
    invoke_handler = nullptr;
    setup_hook = nullptr;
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
    return m_inner->runtime->is_main_thread();
}

void AppHandle::exit(int code) const {
    check_handle(m_inner);
    // The runtime takes the request from any thread, also before its loop runs.
    m_inner->runtime->exit(code);
}

App::~App() {
    if (m_inner) {
        m_inner->shutdown();
    }
}

int App::run_return() {
    check(m_inner != nullptr, "a moved-from App was run");
    bool already = m_inner->ran.exchange(true);
    check(!already, "an App runs its loop at most once");
    if (m_inner->shut_down.load()) {
        return k_run_failure_status;
    }
    int code = m_inner->runtime->run([this] { m_inner->ready_and_setup(*this); });
    m_inner->shutdown();
    return code;
}

void App::run() {
    check(m_inner != nullptr, "a moved-from App was run");
    m_inner->exit_at_once = true;
    int code = run_return();
    end_process(code);
}

const std::optional<std::string>& App::setup_error() const {
    return m_inner->setup_error;
}

} // namespace sarvo
