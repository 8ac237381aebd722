#pragma once

// The backend contract. `sarvo_core` drives a `Runtime` (the event loop and native windows);
// a backend library (GTK or headless) implements it and defines `create_runtime`, so the
// backend is chosen at link time. Application code never includes this header.
//
// Threads: `post` and `is_main_thread` may be called from any thread. Everything else of
// `Runtime` and every `NativeWindow` member is called on the main thread only (the thread
// that calls `run`). The backend calls `RuntimeEvents` on the main thread only.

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
#include <variant>
#include <vector>

namespace sarvo {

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
struct InvokeAnswer {
    bool ok = true;
    Json value;
};

// One page call as the backend hands it to the core.
struct PageCall {
    std::string window_label;
    std::string webview_label;
    url::Url page_url; // taken natively from the web view's committed URI
    std::string command;
    InvokePayload payload;
    // Called exactly once, on the main thread, with the answer.
    std::function<void(InvokeAnswer)> reply;
};

// What the backend reports to the core, always on the main thread.
class RuntimeEvents {
public:
    virtual ~RuntimeEvents() = default;
    virtual void on_page_call(PageCall call) = 0;
    // The window is gone (closed by the user or by a close request); the core removes it from
    // the registry and, when it was the last one, asks the runtime to exit with status 0.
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

    // Runs the event loop on the calling thread, which becomes the main thread; calls
    // `on_ready` once from inside the loop before anything else. Returns the exit code given
    // to `exit`.
    virtual int run(std::function<void()> on_ready) = 0;

    // Queues a task for the main thread. False once the loop no longer takes tasks.
    virtual bool post(std::function<void()> task) = 0;

    virtual bool is_main_thread() const = 0;

    // Ends the loop; `run` returns `code`.
    virtual void exit(int code) = 0;

    [[nodiscard]] virtual Result<std::unique_ptr<NativeWindow>>
    create_window(const WindowSpec& spec) = 0;

    // Installs the application menu, replacing the previous one.
    [[nodiscard]] virtual Status set_menu(const Menu& menu) = 0;
};

// Defined by the backend library the program links (sarvo_gtk or sarvo_headless).
// `events` outlives the runtime; `context` too.
std::unique_ptr<Runtime> create_runtime(RuntimeEvents& events, const Context& context);

} // namespace sarvo
