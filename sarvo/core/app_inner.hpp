#pragma once

// Private to sarvo_core: the shared state behind every AppHandle, Window and App.

#include "event_bus.hpp"
#include "plugin_set.hpp"
#include "runtime.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/invoke.hpp"
#include "state_table.hpp"
#include "window_registry.hpp"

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
inline void check_handle(const std::shared_ptr<AppInner>& inner) {
    check(inner != nullptr, "an empty AppHandle was used");
}

// What the application registered with the builder, handed to the application it builds.
struct AppHandlers {
    std::function<void(const AppHandle&, const MenuEvent&)> menu;
    std::function<bool(Invoke&)> invoke;
    std::function<Status(App&)> setup;
};

// How far the application's life has got. `AppInner::take` is the one place that moves it.
enum class Stage {
    built,     // the build is done; the loop has not run
    looping,   // the loop runs and has not got ready yet
    ready,     // the loop got ready (plugins told, the setup hook called): windows can be built
    finished,  // the loop ran and the application was shut down
    discarded, // shut down without its loop having run
};

// What moves the stage.
enum class Step {
    run_loop,   // an App starts the loop
    loop_ready, // the loop calls its ready handler
    shut_down,  // the application stops its plugins and drops its windows and handlers
};

// The stage after `step` in `stage`; a step that does not apply leaves the stage as it is.
constexpr Stage next_stage(Stage stage, Step step) {
    switch (step) {
    case Step::run_loop:
        // A shut-down application does not loop; the attempt counts as its one run.
        return stage == Stage::built       ? Stage::looping
               : stage == Stage::discarded ? Stage::finished
                                           : stage;
    case Step::loop_ready:
        return stage == Stage::looping ? Stage::ready : stage;
    case Step::shut_down:
        return stage == Stage::built                              ? Stage::discarded
               : stage == Stage::looping || stage == Stage::ready ? Stage::finished
                                                                  : stage;
    }
    return stage;
}

// How the end of a failed setup hook is carried out.
enum class SetupFailure {
    ends_loop,    // the loop ends with status 1 and the caller of the loop goes on
    ends_process, // the process ends at once with status 1
};

// The application as the shell keeps it: the window registry, the event bus and the plugin set,
// each keeping its own rules, with the application's registrations and the runtime they run on.
class AppInner final : public RuntimeEvents, public std::enable_shared_from_this<AppInner> {
public:
    AppInner(Context context, PluginSet plugins, StateTable states, AppHandlers handlers);
    AppInner(const AppInner&) = delete;
    AppInner& operator=(const AppInner&) = delete;
    ~AppInner() override;

    // The build's two halves. `create_runtime` makes the backend's runtime for this application;
    // `start` then initialises the plugins and connects the runtime to what shows its windows.
    // Each fails with a description of what could not start.
    [[nodiscard]] Status create_runtime();
    [[nodiscard]] Status start();

    // Runs the loop on the calling thread (once per application), then shuts down; the loop's
    // exit code. `app` is what the setup hook is given.
    int run_loop(App& app, SetupFailure on_setup_failure);
    // Stops the plugins, closes the windows, drops the listeners and handlers and refuses tasks;
    // later calls do nothing. From any stage.
    void shutdown();
    // True once shut down: from then on no task, listener, menu or window is taken.
    bool is_shut_down() const;

    const Context& context() const { return m_context; }
    const PluginSet& plugins() const { return m_plugins; }
    const StateTable& states() const { return m_states; }
    const WindowRegistry& windows() const { return m_windows; }
    EventBus& event_bus() { return m_event_bus; }
    // Set by a successful `create_runtime`; every other member but `shutdown` needs it.
    Runtime& runtime() const { return *m_runtime; }
    const std::optional<std::string>& setup_error() const { return m_setup_error; }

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

    // Queues `task` for the main thread; fails once the loop no longer takes tasks.
    [[nodiscard]] Status post(std::function<void()> task);

private:
    // The one place the stage moves: takes `step` and gives the stage it was taken in.
    Stage take(Step step);
    void ready_and_setup(App& app, SetupFailure on_setup_failure);
    void dispatch(Invoke& call);
    bool dispatch_builtin(Invoke& call);

    const Context m_context;
    PluginSet m_plugins;
    const StateTable m_states;
    // Main thread only (dropped at shutdown on the thread that ran the loop).
    AppHandlers m_handlers;
    WindowRegistry m_windows;
    EventBus m_event_bus;
    std::atomic<Stage> m_stage{Stage::built};
    std::optional<std::string> m_setup_error;

    std::once_flag m_icon_once;
    std::optional<OwnedImage> m_icon_picture;

    // Declared last so that it is destroyed first: the runtime refers to this object.
    std::unique_ptr<Runtime> m_runtime;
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
    bool posted = app.runtime().post([slot] {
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
