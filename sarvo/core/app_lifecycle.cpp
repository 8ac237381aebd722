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

// output of other threads.
void write_stderr_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Ends the process without running static destructors: other threads of the application (the
// sign-in bridge, plugin listeners) may still be running and would race with them.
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
    AppHandle self = handle();
    for (const auto& plugin : plugins) {
        try {
            plugin->on_ready(self);
        } catch (...) {
            // A facility that cannot get ready is no reason to stop the application.
        }
    }
    if (!setup_hook) {
        return;
    }
    auto hook = std::move(setup_hook);
    setup_hook = nullptr;
    Status result;
    try {
        result = hook(app);
    } catch (const std::exception& error) {
        result = fail(std::string("the setup hook threw: ") + error.what());
    } catch (...) {
        result = fail("the setup hook threw");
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
    for (std::size_t i = plugins_initialized; i-- > 0;) {
        try {
            plugins[i]->on_exit();
        } catch (...) {
        }
    }
    std::vector<std::shared_ptr<WindowEntry>> entries;
    {
        std::lock_guard lock(registry_mutex);
        entries.swap(registry);
    }
    for (auto& entry : entries) {
        entry->open.store(false);
        entry->native.reset();
    }
    closed_natives.clear();
    std::map<EventId, Listener> dropped;
    {
        std::lock_guard lock(listeners_mutex);
        dropped.swap(listeners);
    }
    dropped.clear();
    // Handlers may hold application handles; dropping them breaks the ownership cycle.
    menu_handler = nullptr;
    invoke_handler = nullptr;
    setup_hook = nullptr;
}

} // namespace detail

Status AppHandle::run_on_main_thread(std::function<void()> task) const {
    assert(m_inner && "empty AppHandle");
    return m_inner->post([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            // Tasks must not end the event loop by throwing.
        }
    });
}

bool AppHandle::is_main_thread() const {
    assert(m_inner && "empty AppHandle");
    return m_inner->runtime->is_main_thread();
}

void AppHandle::exit(int code) const {
    assert(m_inner && "empty AppHandle");
    if (m_inner->runtime->is_main_thread()) {
        m_inner->runtime->exit(code);
        return;
    }
    std::weak_ptr<detail::AppInner> weak = m_inner;
    (void)m_inner->post([weak, code] {
        if (auto app = weak.lock()) {
            app->runtime->exit(code);
        }
    });
}

App::~App() {
    if (m_inner) {
        m_inner->shutdown();
    }
}

int App::run_return() {
    assert(m_inner && "moved-from App");
    bool already = m_inner->ran.exchange(true);
    assert(!already && "an App runs its loop at most once");
    if (already || m_inner->shut_down.load()) {
        return k_run_failure_status;
    }
    int code = m_inner->runtime->run([this] { m_inner->ready_and_setup(*this); });
    m_inner->shutdown();
    return code;
}

void App::run() {
    m_inner->exit_at_once = true;
    int code = run_return();
    end_process(code);
}

const std::optional<std::string>& App::setup_error() const {
    return m_inner->setup_error;
}

} // namespace sarvo
