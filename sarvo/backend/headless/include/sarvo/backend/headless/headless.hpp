#pragma once

// The headless backend: in-memory windows that record what the shell asks of them, and a driver
// through which tests act as the user and as the pages. The driver's calls go through the same
// core code as the real backend (access check, invoke path, registry, menu events).
//
// Typical test:
//     auto app = builder.build(std::move(context));
//     sarvo::headless::Driver driver(*app);
//     driver.refuse(sarvo::headless::Refusal::navigate, "no network");   // optional
//     sarvo::headless::LoopThread loop(*app);   // runs app.run_return() on its own thread
//     auto answer = driver.call("main", "get_app_version", "{}", page_url);
//     driver.close_window("main");
//     EXPECT_EQ(loop.join(), 0);

#include "sarvo/base/json.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/menu.hpp"
#include "sarvo/url/url.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sarvo {
class RuntimeEvents;
} // namespace sarvo

namespace sarvo::headless {

// What one in-memory window has been asked, in order.
struct WindowRecord {
    std::string label;
    std::string title;
    url::Url initial_url;
    std::vector<std::string> init_scripts;
    std::optional<LogicalSize> inner_size; // as built, then as last set
    std::optional<LogicalSize> min_inner_size;
    bool always_on_top = false;
    std::optional<OwnedImage> icon;
    std::vector<url::Url> navigations; // every accepted navigation
    std::vector<std::string> evals;    // every accepted script evaluation
    // Every accepted request: "show", "unminimize", "focus", "set_inner_size", "close".
    std::vector<std::string> requests;
    std::vector<LogicalSize> size_requests;
    bool open = true;

    // The URL of the page the window holds: the last navigation, else the initial URL.
    const url::Url& current_url() const {
        return navigations.empty() ? initial_url : navigations.back();
    }
};

// Operations the runtime can be told to refuse, to exercise failure paths. `window_build_throws`
// makes building a window throw (a std::runtime_error with the text) instead of failing.
enum class Refusal {
    window_build,
    window_build_throws,
    navigate,
    eval,
    show,
    unminimize,
    focus,
    set_inner_size,
    set_menu
};

// A page call's answer as the page would see it: resolved with `value` or rejected with it (an
// error text), its objects' members in the order the command wrote them.
struct Answer {
    bool ok = true;
    OrderedJson value;
};

// Drives one App built on the headless backend. Every call is carried out on the loop thread
// and waited for (a bounded wait guards a test against a loop that never runs). Create it after
// `build` and before the loop starts when refusals must be in place for the setup hook.
class Driver {
public:
    explicit Driver(const App& app);

    // Makes the runtime refuse `what` with `text` until `allow` (thread-safe, immediate).
    void refuse(Refusal what, std::string text);
    void allow(Refusal what);

    // A page of window `window` at `page_url` calls `command` with the JSON text `args_json`.
    // Without `page_url` the window's current page is the caller. A window that does not exist
    // (or text that is not JSON) gives a rejection that starts "headless driver: ".
    Answer call(const std::string& window, const std::string& command, const std::string& args_json,
                const std::optional<url::Url>& page_url = std::nullopt);
    // The same with a bytes payload.
    Answer call_bytes(const std::string& window, const std::string& command,
                      std::vector<std::uint8_t> bytes,
                      const std::optional<url::Url>& page_url = std::nullopt);

    // The user closes the window; returns once the core has heard of it (false when no such
    // window is open).
    bool close_window(const std::string& label);
    // The user activates a menu item.
    void click_menu(const std::string& id);
    // Emits an event through the application handle (as the system would).
    Status emit(const std::string& event, const std::string& payload_json);
    // A later launch hands over `args` and `cwd`: the single-instance callback runs on the
    // calling thread. False when no single-instance plugin is registered.
    bool second_launch(std::vector<std::string> args, std::string cwd);

    // Runs `task` on the loop thread and waits for it. False when the loop did not run it.
    bool run_on_loop(std::function<void()> task);
    // Waits until every task posted before this call has run.
    bool sync() {
        return run_on_loop([] {});
    }
    // The shell's side of the backend contract, for code that hands page calls in as a real
    // backend's page channel does (the page call benchmark); declared in the core's runtime.hpp,
    // which sarvo::core_internal gives. Loop thread only: from a task of `run_on_loop`.
    RuntimeEvents& events();

    // Snapshots, copied under the runtime's lock on the calling thread (the loop thread is not
    // involved): they show what the loop has done so far; `sync()` first to include the tasks
    // already posted.
    std::vector<WindowRecord> windows(); // every window ever built, in build order
    std::optional<WindowRecord> window(const std::string& label); // the latest with the label
    std::optional<Menu> menu();                                   // the installed application menu
    std::vector<Menu> menus_set(); // every accepted set_menu, in order

private:
    class HeadlessRuntime* m_runtime;
    AppHandle m_app;
};

// Runs `app.run_return()` on a thread of its own. `join` waits for the loop's exit code; the
// destructor ends a loop that is still running (exit code 0) and joins.
class LoopThread {
public:
    explicit LoopThread(App& app);
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    ~LoopThread();

    int join();

private:
    App& m_app;
    std::thread m_thread;
    int m_code = -1;
    bool m_joined = false;
};

} // namespace sarvo::headless
