#pragma once

// Private to sarvo_core: the shared state behind every AppHandle, Window and App.

#include "sarvo/base/failure.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/event_bus.hpp"
#include "sarvo/core/invoke.hpp"
#include "sarvo/core/plugin_set.hpp"
#include "sarvo/core/runtime.hpp"
#include "sarvo/core/state_table.hpp"
#include "sarvo/core/window_registry.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sarvo::detail {

inline constexpr std::string_view k_loop_gone = "the event loop no longer takes tasks";

// Every member of an empty AppHandle (or of a builder made from one) ends the process.
inline void check_handle(const std::shared_ptr<struct AppInner>& inner) {
    check(inner != nullptr, "an empty AppHandle was used");
}

// The application as the shell keeps it: the window registry, the event bus and the plugin set,
// each keeping its own rules, with the application's registrations and the runtime they run on.
struct AppInner final : RuntimeEvents, std::enable_shared_from_this<AppInner> {
    AppInner() = default;
    ~AppInner() override;

    Context context;
    PluginSet plugins;
    StateTable states;

    // Main thread only (cleared at shutdown on the thread that ran the loop).
    std::function<void(const AppHandle&, const MenuEvent&)> menu_handler;
    std::function<bool(Invoke&)> invoke_handler;
    std::function<Status(App&)> setup_hook;
    std::optional<Menu> installed_menu;

    WindowRegistry windows;
    EventBus event_bus;

    std::atomic<bool> ready{false};
    std::atomic<bool> shut_down{false};
    std::atomic<bool> ran{false};
    bool exit_at_once = false;
    std::optional<std::string> setup_error;

    // Declared last so that it is destroyed first: the runtime refers to this object.
    std::unique_ptr<Runtime> runtime;

    // The window-system picture of the context's default window icon: the one the context
    // brings, else made on first use (from any thread); kept for the process; null when the
    // context has none.
    const OwnedImage* default_icon_picture();

    AppHandle handle() { return AppHandle(shared_from_this()); }
    Window window_handle(std::shared_ptr<WindowEntry> entry) {
        return Window(shared_from_this(), std::move(entry));
    }

    void on_page_call(PageCall call) override;
    void on_window_closed(const std::string& label) override;
    void on_menu_item(const std::string& id) override;

    // Main thread: opens the window described by `spec`.
    [[nodiscard]] Result<Window> build_window(WindowSpec spec);

    [[nodiscard]] Status post(std::function<void()> task);
    void ready_and_setup(App& app);
    void shutdown();

private:
    std::once_flag m_icon_once;
    std::optional<OwnedImage> m_icon_picture;

    void dispatch(Invoke& call);
    bool dispatch_builtin(Invoke& call);
};

// Runs `work` on the main thread and waits for its result; `dropped` is the result when the
// task is discarded without running (the loop ended before it came to it). When `work` throws,
// the failure of `what` is reported on standard error and `threw` turns its text into the result.
template <class T>
T run_on_main_and_wait(AppInner& app, std::string_view what, std::function<T()> work, T dropped,
                       std::function<T(std::string)> threw) {
    struct Slot {
        Slot(std::string w, std::function<T()> f, T d, std::function<T(std::string)> t)
            : what(std::move(w)), work(std::move(f)), dropped_value(std::move(d)),
              threw(std::move(t)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() {
            if (!done) {
                promise.set_value(std::move(dropped_value));
            }
        }
        std::string what;
        std::function<T()> work;
        T dropped_value;
        std::function<T(std::string)> threw;
        std::promise<T> promise;
        bool done = false;
    };
    auto slot =
        std::make_shared<Slot>(std::string(what), std::move(work), dropped, std::move(threw));
    std::future<T> future = slot->promise.get_future();
    bool posted = app.runtime->post([slot] {
        std::optional<T> value;
        try {
            value.emplace(slot->work());
        } catch (...) {
            report_caught_failure(slot->what);
            value.emplace(slot->threw(slot->what + " failed: " + caught_exception_text()));
        }
        slot->done = true;
        slot->promise.set_value(std::move(*value));
    });
    slot.reset();
    if (!posted) {
        return dropped;
    }
    return future.get();
}

} // namespace sarvo::detail
