#pragma once

// The application shell: `Builder` collects the application's registrations, `build` turns them
// and the context into an `App`, and `App::run` runs the event loop until the process ends.
// `AppHandle` is what every handler receives: the way to state, windows, events, the menu,
// the plugins and the folders, from any thread.

#include "sarvo/base/failure.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/context.hpp"
#include "sarvo/core/event.hpp"
#include "sarvo/core/menu.hpp"
#include "sarvo/core/path.hpp"
#include "sarvo/core/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace sarvo {

class App;
class Invoke;
class Plugin;
class Runtime;

namespace detail {
struct RuntimeAccess;
} // namespace detail

// The text that starts the standard-error line when the shell fails before its event loop runs.
inline constexpr std::string_view k_run_failure_text =
    "error while running Brindlow Sarvo desktop app";
// The two prefixes of the standard-error line after a failed setup hook.
inline constexpr std::string_view k_setup_failure_text =
    "Failed to setup app: error encountered during setup hook: ";
// The exit status after a failed setup hook, and after a failure before the event loop.
inline constexpr int k_setup_failure_status = 1;
inline constexpr int k_run_failure_status = 101;

// A cheap, copyable reference to the running application, usable from any thread unless a
// member says otherwise. A default-constructed handle refers to nothing and must not be used.
class AppHandle {
public:
    AppHandle() = default;

    // Managed state by type. `state` ends the process with a message when the type was never
    // registered with `Builder::manage`; `try_state` gives null then.
    template <class T> T& state() const {
        T* value = try_state<T>();
        // The message is built only on failure: handlers look states up on every call.
        if (value == nullptr) {
            fatal(std::string("state of type ") + typeid(T).name() + " was never managed");
        }
        return *value;
    }
    template <class T> T* try_state() const { return static_cast<T*>(find_state(typeid(T))); }

    // The open window with this label, looked up under the registry's lock on the calling thread.
    std::optional<Window> get_window(std::string_view label) const;
    // Every open window, in the order they were built.
    std::vector<Window> windows() const;

    // Queues `task` for the main thread. Fails once the event loop no longer takes tasks.
    [[nodiscard]] Status run_on_main_thread(std::function<void()> task) const;
    bool is_main_thread() const;

    // Subscribes to the event `event`; the listener runs on the main thread.
    EventId listen(std::string event, std::function<void(const Event&)> listener) const;
    void unlisten(EventId id) const;
    // Delivers `payload_json` (JSON text, passed on unchanged) to the listeners of `event`, on the
    // main thread, after the current task. Fails for an empty or malformed event name (letters,
    // digits, "-", "/", ":" and "_" only) or when the loop no longer takes tasks.
    [[nodiscard]] Status emit(std::string event, std::string payload_json) const;

    // Installs `menu` as the application menu, replacing the previous one. On the main thread the
    // backend's answer is returned; from another thread, whether the request was delivered.
    [[nodiscard]] Status set_menu(Menu menu) const;

    // Ends the event loop with `code` (from any thread; carried out on the main thread).
    void exit(int code) const;

    PathResolver path() const;
    const PackageInfo& package_info() const;
    const Config& config() const;
    const Context& context() const;

    // The registered plugin of type T, or null.
    template <class T> T* plugin() const {
        for (Plugin* candidate : plugins()) {
            if (T* found = dynamic_cast<T*>(candidate)) {
                return found;
            }
        }
        return nullptr;
    }
    // Every registered plugin, in registration order.
    std::vector<Plugin*> plugins() const;

    explicit operator bool() const { return m_inner != nullptr; }

private:
    friend class App;
    friend class Builder;
    friend class Window;
    friend class WindowBuilder;
    friend class detail::AppInner;
    friend struct detail::RuntimeAccess;
    explicit AppHandle(std::shared_ptr<detail::AppInner> inner) : m_inner(std::move(inner)) {}
    void* find_state(const std::type_info& type) const;

    std::shared_ptr<detail::AppInner> m_inner;
};

// The built application, before and while its event loop runs. Move-only.
class App {
public:
    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Stops what is still running (plugins, windows) and drops every registered handler.
    ~App();

    AppHandle handle() const { return AppHandle(m_inner); }

    // Runs the event loop on the calling thread, which must be the process's main thread. The
    // setup hook runs once when the loop is ready; if it fails, the setup failure text goes to
    // standard error and the process ends at once with status 1. When the loop ends (the last
    // window closed, or `AppHandle::exit`), the process ends with the loop's exit code.
    [[noreturn]] void run();

    // For tests: the same as `run`, but the process goes on. A failed setup hook writes its text
    // to standard error and ends the loop with status 1. Returns the loop's exit code. At most
    // once per App.
    int run_return();

    // The setup hook's error text, when it failed.
    const std::optional<std::string>& setup_error() const;

private:
    friend class Builder;
    explicit App(std::shared_ptr<detail::AppInner> inner) : m_inner(std::move(inner)) {}

    std::shared_ptr<detail::AppInner> m_inner;
};

// Collects the application's registrations, in the order start-up makes them: menu-event
// handler, plugins, managed state, invoke handler, setup hook. Registrations happen on one thread
// before `build`; nothing is called before the event loop runs, except plugins' `initialize`.
class Builder {
public:
    // A fresh builder with the shell's defaults and nothing of the application's.
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    // Called on the main thread for each activated menu item that carries an application id.
    Builder& on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> handler);
    // Plugins initialise in registration order, inside `build`.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // Managed state, fetched by type from any thread for the life of the application. Each type
    // may be registered once; a second registration (or a null pointer) makes `build` fail.
    template <class T> Builder& manage(std::shared_ptr<T> state) {
        return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(state)));
    }
    // Called on the main thread for each page call that passed the access check and is not a
    // built-in command; answers whether it handled the command.
    Builder& invoke_handler(std::function<bool(Invoke&)> handler);
    // Called once on the main thread when the event loop is ready, before any window exists.
    Builder& setup(std::function<Status(App&)> hook);

    // Creates the runtime and initialises the plugins (a second launch of a single-instance
    // application ends the process here with status 0). Fails with a description when a
    // registration is invalid, the context lacks an access authority, or a plugin fails.
    [[nodiscard]] Result<App> build(Context context);

    // `build`, then `App::run`. A build failure writes k_run_failure_text + ": " + the
    // description to standard error and ends the process with status 101.
    [[noreturn]] void run(Context context);

private:
    Builder& manage_erased(const std::type_info& type, std::shared_ptr<void> state);

    struct Registrations;
    std::unique_ptr<Registrations> m_reg;
};

// Writes k_run_failure_text + ": " + `description` to standard error and ends the process with
// status 101. For a failure before the event loop runs.
[[noreturn]] void exit_with_run_failure(std::string_view description);

} // namespace sarvo
