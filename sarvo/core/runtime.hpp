#pragma once

// The backend contract. `sarvo_core` drives a `Runtime` (the event loop and native windows);
// a backend library (GTK or headless) implements it and defines `create_runtime`, so the
// backend is chosen at link time. Application code never includes this header.
//
// Threads: `post`, `exit`, `refuse_tasks` and `is_main_thread` may be called from any thread.
// Everything else of `Runtime` and every `NativeWindow` member is called on the main thread only
// (the thread that calls `run`). The backend calls `RuntimeEvents` on the main thread only.
//
// Every backend keeps this contract; one test suite runs over each of them. The task part of it
// is written once, in `TaskQueue` (task_queue.hpp); a backend adds only its loop.
// - Start: `start` connects the backend to what shows its windows (the GTK one opens the
//   display) and `run` needs it done; a failed `start` has opened nothing. After an exit
//   request `start` opens nothing and succeeds: the loop will not show a window.
// - Tasks run on the main thread in the order they were posted. `on_ready` runs first, ahead of
//   any task posted before `run`.
// - Exit: the first `exit` request wins; later ones change nothing. From that request on, `post`
//   is refused (returns false), tasks still queued are dropped without running, and `run`
//   returns the first code once the task or handler that asked has returned.
// - An `exit` before `run`: `run` returns that code at once, without calling `on_ready` and
//   without running any task.
// - Dropping a task (exit, `refuse_tasks`, destruction) destroys it without running it, outside
//   every lock of the runtime, so a waiter that owns a part of it learns of the failure.
// - A window close (by `NativeWindow::close` or by the user) is reported through
//   `on_window_closed` from a later task of the loop, never from inside `close` or a signal of
//   the dying window; a close after the exit request is not reported. Requests on a closed
//   window fail. Destroying an open `NativeWindow` closes it without a report.

#include "sarvo/base/json.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/context.hpp"
#include "sarvo/core/invoke.hpp"
#include "sarvo/core/menu.hpp"
#include "sarvo/core/window_types.hpp"
#include "sarvo/url/url.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sarvo {

class AppHandle;

// `LogicalSize` and `OwnedImage` live in window_types.hpp, shared with the window API.

// Everything a backend needs to open one window with one web view.
struct WindowSpec {
    std::string label;
    url::Url url; // loaded unchanged
    std::string title;
    // Run at the start of every document, in the top-level frame only, before the page's own
    // scripts, in this order: the shell's scripts first (from the core), then the window's.
    std::vector<std::string> init_scripts;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool always_on_top = false;
    std::optional<OwnedImage> icon; // the window's own copy (its own, or the default icon)
};

// The answer to a page call: resolve with a JSON value, or reject with one (an error text).
// Objects keep the member order the command wrote; the backend passes it on to the page.
struct InvokeAnswer {
    bool ok = true;
    OrderedJson value;
};

// One page call as the backend hands it to the core. The labels and the page URL are borrowed
// from the backend for the call of `on_page_call`.
struct PageCall {
    std::string_view window_label;
    std::string_view webview_label;
    const url::Url& page_url; // taken natively from the web view's committed URI
    std::string command;
    InvokePayload payload;
    // Called exactly once, on the main thread, with the answer, before `on_page_call` returns;
    // the value it is given is borrowed for that call.
    Invoke::Reply reply;
    // The call comes from a window already reported closed (its page's last calls are still
    // heard): the command gets a closed window, never a newer window of the same label.
    bool window_closed = false;
};

// What the backend reports to the core, always on the main thread.
class RuntimeEvents {
public:
    virtual ~RuntimeEvents() = default;
    virtual void on_page_call(PageCall call) = 0;
    // The window is gone (closed by the user or by a close request), reported from a task of
    // its own; the core removes it from the registry and, when it was the last one, asks the
    // runtime to exit with status 0.
    virtual void on_window_closed(const std::string& label) = 0;
    virtual void on_menu_item(const std::string& id) = 0;
};

// One native window with its web view.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    [[nodiscard]] virtual Status navigate(const url::Url& url) = 0;
    [[nodiscard]] virtual Status eval(const std::string& script) = 0;
    [[nodiscard]] virtual Status show() = 0;
    [[nodiscard]] virtual Status unminimize() = 0;
    [[nodiscard]] virtual Status focus() = 0;
    [[nodiscard]] virtual Status set_inner_size(LogicalSize size) = 0;
    [[nodiscard]] virtual Status close() = 0;
    // The URL of the committed page, as the web view reports it.
    virtual std::string current_url() const = 0;
};

class Runtime {
public:
    virtual ~Runtime() = default;

    // Connects the backend to what shows its windows, on the thread that will run the loop;
    // the build calls it once, after the plugins have started. A failure says what could not be
    // opened ("cannot open display :1"), and the application's build fails with it.
    [[nodiscard]] virtual Status start() = 0;

    // Runs the event loop on the calling thread, which becomes the main thread; calls
    // `on_ready` once from inside the loop before anything else. Returns the code of the first
    // `exit` request. At most once per runtime, after `start`.
    virtual int run(std::function<void()> on_ready) = 0;

    // Queues a task for the main thread. False once the loop no longer takes tasks (an exit was
    // requested, the loop ended, or `refuse_tasks` was called).
    virtual bool post(std::function<void()> task) = 0;

    virtual bool is_main_thread() const = 0;

    // Asks the loop to end with `code`; the first request wins. From any thread, before or
    // during `run`.
    virtual void exit(int code) = 0;

    // Stops taking tasks for good and drops the queued ones (see the contract above). For the
    // shutdown of an application whose loop never ran or has ended.
    virtual void refuse_tasks() = 0;

    [[nodiscard]] virtual Result<std::unique_ptr<NativeWindow>> create_window(WindowSpec spec) = 0;

    // Installs the application menu, replacing the previous one.
    [[nodiscard]] virtual Status set_menu(const Menu& menu) = 0;
};

namespace detail {
// For backend drivers (the headless test driver): the runtime an application runs on. Not part of
// the public `AppHandle`, so the application never reaches past the shell into its backend.
struct RuntimeAccess {
    static Runtime& runtime_of(const AppHandle& app);
};
} // namespace detail

// Defined by the backend library the program links (sarvo_gtk or sarvo_headless).
// `events` outlives the runtime; `context` too.
std::unique_ptr<Runtime> create_runtime(RuntimeEvents& events, const Context& context);

} // namespace sarvo
