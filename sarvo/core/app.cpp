#include "sarvo/core/app.hpp"

#include "sarvo/core/app_inner.hpp"
#include "sarvo/core/invoke.hpp"
#include "sarvo/core/plugin.hpp"
#include "sarvo/core/runtime.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

namespace sarvo {

namespace {

// Writes one line to standard error in a single call, so that it is not interleaved with the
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

bool valid_event_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

[[noreturn]] void exit_with_run_failure(std::string_view description) {
    std::string text(k_run_failure_text);
    text += ": ";
    text += description;
    write_stderr_line(text);
    end_process(k_run_failure_status);
}

// ---- AppInner -------------------------------------------------------------------------------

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

std::shared_ptr<WindowEntry> AppInner::find_entry(std::string_view label) const {
    std::lock_guard lock(registry_mutex);
    for (const auto& entry : registry) {
        if (entry->label == label) {
            return entry;
        }
    }
    return nullptr;
}

Result<Window> AppInner::build_window(WindowSpec spec) {
    if (shut_down.load()) {
        return fail(std::string(k_loop_gone));
    }
    if (!ready.load()) {
        return fail("windows can be built only once the event loop runs");
    }
    if (spec.label.empty()) {
        return fail("a window label must not be empty");
    }
    {
        std::lock_guard lock(registry_mutex);
        bool in_use = reserved_labels.count(spec.label) != 0;
        for (const auto& entry : registry) {
            in_use = in_use || entry->label == spec.label;
        }
        if (in_use) {
            return fail("a window with the label `" + spec.label + "` already exists");
        }
        // Held while the backend opens the window, without the lock.
        reserved_labels.insert(spec.label);
    }
    Result<std::unique_ptr<NativeWindow>> native = runtime->create_window(spec);
    std::lock_guard lock(registry_mutex);
    reserved_labels.erase(spec.label);
    if (!native) {
        return fail(native.error());
    }
    if (!*native) {
        return fail("the backend gave no window for `" + spec.label + "`");
    }
    auto entry = std::make_shared<WindowEntry>(spec.label);
    entry->native = std::move(*native);
    registry.push_back(entry);
    return Window(shared_from_this(), std::move(entry));
}

void AppInner::on_window_closed(const std::string& label) {
    std::shared_ptr<WindowEntry> entry;
    bool last = false;
    {
        std::lock_guard lock(registry_mutex);
        for (auto it = registry.begin(); it != registry.end(); ++it) {
            if ((*it)->label == label) {
                entry = *it;
                registry.erase(it);
                break;
            }
        }
        last = entry != nullptr && registry.empty() && reserved_labels.empty();
    }
    if (!entry) {
        return;
    }
    entry->open.store(false);
    // The backend may report the close from inside a call on this very window, so the native
    // object is kept until a later task of the loop (or the shutdown) drops it.
    if (entry->native) {
        closed_natives.push_back(std::move(entry->native));
        auto self = weak_from_this();
        (void)post([self] {
            if (auto app = self.lock()) {
                app->closed_natives.clear();
            }
        });
    }
    if (last) {
        runtime->exit(0);
    }
}

void AppInner::on_menu_item(const std::string& id) {
    if (!menu_handler) {
        return;
    }
    try {
        menu_handler(handle(), MenuEvent{id});
    } catch (...) {
        // A handler's failure must not end the event loop.
    }
}

void AppInner::on_page_call(PageCall call) {
    auto reply = std::move(call.reply);
    auto send = [reply](bool ok, Json value) {
        if (reply) {
            reply(InvokeAnswer{ok, std::move(value)});
        }
    };
    // The access check comes first: a refused call reads no argument and reaches no handler.
    // Without an authority, or when it throws, the call is refused.
    Status allowed;
    try {
        allowed = context.authority
                      ? context.authority->check(CallSite{call.command, call.window_label,
                                                          call.webview_label, call.page_url})
                      : access_refusal(call.command);
    } catch (...) {
        allowed = access_refusal(call.command);
    }
    if (!allowed) {
        send(false, Json(allowed.error()));
        return;
    }
    Window window;
    if (auto entry = find_entry(call.window_label)) {
        window = window_handle(std::move(entry));
    } else {
        // The window closed while its call was on the way: a handle that answers "closed".
        auto detached = std::make_shared<WindowEntry>(call.window_label);
        detached->open.store(false);
        window = window_handle(std::move(detached));
    }
    Invoke invoke(call.command, handle(), std::move(window), std::move(call.payload), send);
    try {
        dispatch(invoke);
    } catch (const std::exception& error) {
        invoke.reject("Command " + call.command + " failed: " + error.what());
    } catch (...) {
        invoke.reject("Command " + call.command + " failed");
    }
}

void AppInner::dispatch(Invoke& call) {
    const std::string& name = call.command();
    if (name.rfind("plugin:", 0) == 0) {
        if (!dispatch_builtin(call) && !call.answered()) {
            call.reject("Command " + name + " is not provided by this shell");
        }
        return;
    }
    bool handled = invoke_handler && invoke_handler(call);
    if (!call.answered()) {
        call.reject(handled ? "Command " + name + " returned without an answer"
                            : "Command " + name + " not found");
    }
}

bool AppInner::dispatch_builtin(Invoke& call) {
    std::string_view rest = std::string_view(call.command()).substr(7);
    std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return false;
    }
    std::string_view group = rest.substr(0, bar);
    std::string_view command = rest.substr(bar + 1);
    if (group == "app") {
        if (command == "name") {
            call.resolve(Json(context.package.name));
            return true;
        }
        if (command == "version") {
            call.resolve(Json(to_string(context.package.version)));
            return true;
        }
        if (command == "identifier") {
            call.resolve(Json(context.config.identifier));
            return true;
        }
        return false;
    }
    for (const auto& plugin : plugins) {
        if (plugin->name() == group) {
            return plugin->handle_command(command, call);
        }
    }
    return false;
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

// ---- AppHandle ------------------------------------------------------------------------------

void* AppHandle::find_state(std::type_index type) const {
    assert(m_inner && "empty AppHandle");
    auto it = m_inner->states.find(type);
    return it == m_inner->states.end() ? nullptr : it->second.get();
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    assert(m_inner && "empty AppHandle");
    if (auto entry = m_inner->find_entry(label)) {
        return m_inner->window_handle(std::move(entry));
    }
    return std::nullopt;
}

std::vector<Window> AppHandle::windows() const {
    assert(m_inner && "empty AppHandle");
    std::vector<std::shared_ptr<detail::WindowEntry>> entries;
    {
        std::lock_guard lock(m_inner->registry_mutex);
        entries = m_inner->registry;
    }
    std::vector<Window> result;
    for (auto& entry : entries) {
        result.push_back(m_inner->window_handle(std::move(entry)));
    }
    return result;
}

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

EventId AppHandle::listen(std::string event, std::function<void(const Event&)> listener) const {
    assert(m_inner && "empty AppHandle");
    std::lock_guard lock(m_inner->listeners_mutex);
    if (m_inner->shut_down.load()) {
        return 0;
    }
    EventId id = m_inner->next_listener++;
    m_inner->listeners.emplace(id, detail::Listener{std::move(event), std::move(listener)});
    return id;
}

void AppHandle::unlisten(EventId id) const {
    assert(m_inner && "empty AppHandle");
    std::function<void(const Event&)> dropped;
    std::lock_guard lock(m_inner->listeners_mutex);
    auto it = m_inner->listeners.find(id);
    if (it != m_inner->listeners.end()) {
        dropped = std::move(it->second.callback);
        m_inner->listeners.erase(it);
    }
}

Status AppHandle::emit(std::string event, std::string payload_json) const {
    assert(m_inner && "empty AppHandle");
    if (!valid_event_name(event)) {
        return fail("invalid event name `" + event +
                    "`: only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
    }
    std::weak_ptr<detail::AppInner> weak = m_inner;
    return m_inner->post([weak, event = std::move(event), payload = std::move(payload_json)] {
        auto app = weak.lock();
        if (!app) {
            return;
        }
        // Listeners are called outside the lock, so they may listen or unlisten themselves.
        std::vector<std::function<void(const Event&)>> callbacks;
        {
            std::lock_guard lock(app->listeners_mutex);
            for (const auto& [id, listener] : app->listeners) {
                if (listener.event == event) {
                    callbacks.push_back(listener.callback);
                }
            }
        }
        Event delivered{event, payload};
        for (const auto& callback : callbacks) {
            try {
                callback(delivered);
            } catch (...) {
            }
        }
    });
}

Status AppHandle::set_menu(Menu menu) const {
    assert(m_inner && "empty AppHandle");
    auto inner = m_inner;
    if (inner->runtime->is_main_thread()) {
        if (inner->shut_down.load()) {
            return fail(std::string(detail::k_loop_gone));
        }
        Status installed = inner->runtime->set_menu(menu);
        if (installed) {
            inner->installed_menu = std::move(menu);
        }
        return installed;
    }
    std::weak_ptr<detail::AppInner> weak = inner;
    return inner->post([weak, menu = std::move(menu)] {
        if (auto app = weak.lock(); app && app->runtime->set_menu(menu)) {
            app->installed_menu = menu;
        }
    });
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

PathResolver AppHandle::path() const {
    assert(m_inner && "empty AppHandle");
    return PathResolver(m_inner->context.config.identifier);
}

const PackageInfo& AppHandle::package_info() const {
    assert(m_inner && "empty AppHandle");
    return m_inner->context.package;
}

const Config& AppHandle::config() const {
    assert(m_inner && "empty AppHandle");
    return m_inner->context.config;
}

const Context& AppHandle::context() const {
    assert(m_inner && "empty AppHandle");
    return m_inner->context;
}

std::vector<Plugin*> AppHandle::plugins() const {
    assert(m_inner && "empty AppHandle");
    std::vector<Plugin*> result;
    for (const auto& plugin : m_inner->plugins) {
        result.push_back(plugin.get());
    }
    return result;
}

Runtime& AppHandle::backend_runtime() const {
    assert(m_inner && "empty AppHandle");
    return *m_inner->runtime;
}

// ---- App ------------------------------------------------------------------------------------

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

// ---- Builder --------------------------------------------------------------------------------

struct Builder::Registrations {
    std::function<void(const AppHandle&, const MenuEvent&)> menu_handler;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::function<bool(Invoke&)> invoke_handler;
    std::function<Status(App&)> setup_hook;
    std::optional<std::string> error; // the first invalid registration
};

Builder::Builder() : m_reg(std::make_unique<Registrations>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> handler) {
    m_reg->menu_handler = std::move(handler);
    return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    if (!plugin) {
        if (!m_reg->error) {
            m_reg->error = "a null plugin was registered";
        }
        return *this;
    }
    for (const auto& existing : m_reg->plugins) {
        if (existing->name() == plugin->name() && !m_reg->error) {
            m_reg->error = "the plugin `" + plugin->name() + "` is registered twice";
        }
    }
    m_reg->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state,
                                const char* type_name) {
    if (!state) {
        if (!m_reg->error) {
            m_reg->error = std::string("managed state of type ") + type_name + " is null";
        }
        return *this;
    }
    if (!m_reg->states.emplace(type, std::move(state)).second && !m_reg->error) {
        m_reg->error = std::string("state of type ") + type_name + " is already managed";
    }
    return *this;
}

Builder& Builder::invoke_handler(std::function<bool(Invoke&)> handler) {
    m_reg->invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(std::function<Status(App&)> hook) {
    m_reg->setup_hook = std::move(hook);
    return *this;
}

Result<App> Builder::build(Context context) {
    if (!m_reg) {
        return fail("this builder has already built its application");
    }
    std::unique_ptr<Registrations> reg = std::move(m_reg);
    if (reg->error) {
        return fail(*reg->error);
    }
    if (!context.authority) {
        return fail("the application context has no access authority");
    }
    auto inner = std::make_shared<detail::AppInner>();
    inner->context = std::move(context);
    inner->plugins = std::move(reg->plugins);
    inner->states = std::move(reg->states);
    inner->menu_handler = std::move(reg->menu_handler);
    inner->invoke_handler = std::move(reg->invoke_handler);
    inner->setup_hook = std::move(reg->setup_hook);
    try {
        inner->runtime = create_runtime(*inner, inner->context);
    } catch (const std::exception& error) {
        return fail(std::string("the backend could not start: ") + error.what());
    }
    if (!inner->runtime) {
        return fail("the backend could not start");
    }
    App app(inner);
    AppHandle handle(inner);
    for (const auto& plugin : inner->plugins) {
        Status started;
        try {
            started = plugin->initialize(handle, inner->context);
        } catch (const std::exception& error) {
            started = fail(error.what());
        }
        if (!started) {
            // `app` going out of scope stops the plugins that did start.
            return fail("failed to initialize plugin `" + plugin->name() + "`: " + started.error());
        }
        ++inner->plugins_initialized;
    }
    for (const auto& plugin : inner->plugins) {
        for (auto& script : plugin->page_scripts()) {
            inner->plugin_scripts.push_back(std::move(script));
        }
    }
    return app;
}

void Builder::run(Context context) {
    Result<App> app = build(std::move(context));
    if (!app) {
        exit_with_run_failure(app.error());
    }
    app->run();
}

} // namespace sarvo
