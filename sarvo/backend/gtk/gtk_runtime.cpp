// The GTK/WebKitGTK backend: the GTK main loop as the shell's event loop, one GtkWindow with
// one WebKitWebView per shell window, the page channel (a reply-capable script message
// handler), the native menu bar and the shell's local scheme.
//
// Everything here runs on the main thread except `GtkRuntime::post` and `is_main_thread`.

#include "sarvo/backend/gtk/ipc_message.hpp"
#include "sarvo/core/access.hpp"
#include "sarvo/core/context.hpp"
#include "sarvo/core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>
#include <webkit2/webkit2.h>

namespace sarvo::gtk {
namespace {

// Owns one reference to a GObject.
template <class T> struct GObjectUnref {
    void operator()(T* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

void log_error(std::string_view text) {
    std::fprintf(stderr, "sarvo gtk: %.*s\n", static_cast<int>(text.size()), text.data());
}

// Logical points to whole GTK pixels (GTK sizes are already in logical units).
int to_pixels(double points) {
    if (!std::isfinite(points) || points <= 0) {
        return 1;
    }
    return static_cast<int>(std::min(std::lround(points), 1L << 20));
}

bool is_valid_size(LogicalSize size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 &&
           size.height > 0;
}

bool same_tuple_origin(const url::Url& a, const url::Url& b) {
    const url::Origin first = a.origin();
    const url::Origin second = b.origin();
    return std::holds_alternative<url::TupleOrigin>(first) &&
           std::holds_alternative<url::TupleOrigin>(second) &&
           url::serialize_origin(first) == url::serialize_origin(second);
}

// The answer to one page call: keeps the message reply (and the script context its value is
// made in) alive until the core answers, and answers at most once.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (m_reply != nullptr) {
            webkit_script_message_reply_unref(m_reply);
        }
        g_object_unref(m_context);
    }

    void answer(const InvokeAnswer& answer) {
        if (m_reply == nullptr) {
            return;
        }
        const IpcReply reply = make_ipc_reply(answer);
        JSCValue* value =
            reply.ok ? jsc_value_new_from_json(m_context, reply.text.c_str()) : nullptr;
        if (value != nullptr) {
            webkit_script_message_reply_return_value(m_reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(
                m_reply, reply.ok ? "unserializable answer" : reply.text.c_str());
        }
        webkit_script_message_reply_unref(m_reply);
        m_reply = nullptr;
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
};

class GtkNativeWindow;

class GtkRuntime final : public Runtime {
public:
    GtkRuntime(RuntimeEvents& events, const Context& context);
    GtkRuntime(const GtkRuntime&) = delete;
    GtkRuntime& operator=(const GtkRuntime&) = delete;
    ~GtkRuntime() override;

    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override;
    bool is_main_thread() const override;
    void exit(int code) override;
    Result<std::unique_ptr<NativeWindow>> create_window(const WindowSpec& spec) override;
    Status set_menu(const Menu& menu) override;

    RuntimeEvents& events() { return m_events; }
    const Context& context() const { return m_context; }
    const std::optional<Menu>& menu() const { return m_menu; }
    std::string product_name() const;

    void forget_window(GtkNativeWindow* window);
    // Builds the menu bar of one window from the installed menu.
    GtkWidget* build_menu_bar(GtkNativeWindow& window, const Menu& menu);
    void run_predefined(PredefinedItem item, GtkNativeWindow& origin);

    // The asset lookup behind the local scheme; called on the main thread.
    void answer_local_request(WebKitURISchemeRequest* request) const;

private:
    static gboolean dispatch_source(GSource* source, GSourceFunc callback, gpointer data);
    static gboolean drain_tasks(gpointer data);
    static gboolean start_ready(gpointer data);

    RuntimeEvents& m_events;
    const Context& m_context;

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks; // under m_mutex
    bool m_accepting = true;                   // under m_mutex
    GSource* m_task_source = nullptr;

    std::atomic<std::thread::id> m_main_thread;
    GMainLoop* m_loop = nullptr;
    int m_exit_code = 0;
    bool m_exit_requested = false;
    bool m_started = false;
    std::function<void()> m_on_ready;

    std::vector<GtkNativeWindow*> m_windows;
    std::optional<Menu> m_menu;
};

// The runtime whose context the local scheme serves; the scheme is registered once per
// process on the default web context, while runtimes may come and go (tests).
GtkRuntime* g_scheme_owner = nullptr;

class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(GtkRuntime& runtime, std::string label, std::string secret)
        : m_runtime(&runtime), m_label(std::move(label)), m_secret(std::move(secret)) {}
    GtkNativeWindow(const GtkNativeWindow&) = delete;
    GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;
    ~GtkNativeWindow() override;

    [[nodiscard]] Status build(const WindowSpec& spec);

    Status navigate(const url::Url& url) override;
    Status eval(const std::string& script) override;
    Status show() override;
    Status unminimize() override;
    Status focus() override;
    Status set_inner_size(LogicalSize size) override;
    Status close() override;
    std::string current_url() const override;

    // Puts `bar` (or no bar) above the web view, replacing the previous one.
    void install_menu_bar(GtkWidget* bar);
    // Destroys the widgets without reporting a close; the runtime is going away.
    void drop_runtime();

    GtkWindow* gtk_window() const { return m_window != nullptr ? GTK_WINDOW(m_window) : nullptr; }
    WebKitWebView* web_view() const { return m_view; }
    GtkAccelGroup* accel_group() const { return m_accel; }

private:
    static void on_destroy(GtkWidget* widget, gpointer data);
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_uri_changed(GObject* object, GParamSpec* spec, gpointer data);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);

    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void commit_uri();
    int menu_bar_height() const;
    [[nodiscard]] Status require_open() const;
    // Disconnects every handler of this object and forgets the widgets.
    void detach();

    GtkRuntime* m_runtime;
    std::string m_label;
    std::string m_secret;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_box = nullptr;
    GtkWidget* m_menu_bar = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkAccelGroup* m_accel = nullptr;
    GObjectPtr<WebKitUserContentManager> m_content;
    std::optional<LogicalSize> m_inner;

    // The page whose calls the web view answers: the URI of the last committed load, and the
    // same-document moves (history API, fragments) after it. A provisional load does not count,
    // so a document that starts a navigation cannot borrow its target's origin.
    std::string m_committed_uri;
    std::optional<url::Url> m_committed_url;
    bool m_provisional = false;
};

// ---------------------------------------------------------------------------------------------
// Runtime

GtkRuntime::GtkRuntime(RuntimeEvents& events, const Context& context)
    : m_events(events), m_context(context), m_main_thread(std::this_thread::get_id()) {
    // One source for every posted task: other threads only set its ready time, which is safe
    // from any thread and wakes the main loop.
    static GSourceFuncs funcs = {nullptr, nullptr, &GtkRuntime::dispatch_source,
                                 nullptr, nullptr, nullptr};
    m_task_source = g_source_new(&funcs, sizeof(GSource));
    g_source_set_priority(m_task_source, G_PRIORITY_DEFAULT);
    g_source_set_callback(m_task_source, &GtkRuntime::drain_tasks, this, nullptr);
    g_source_set_ready_time(m_task_source, -1);
    g_source_attach(m_task_source, nullptr);
}

GtkRuntime::~GtkRuntime() {
    {
        std::lock_guard lock(m_mutex);
        m_accepting = false;
    }
    for (GtkNativeWindow* window : std::vector<GtkNativeWindow*>(m_windows)) {
        window->drop_runtime();
    }
    if (g_scheme_owner == this) {
        g_scheme_owner = nullptr;
    }
    g_source_destroy(m_task_source);
    g_source_unref(m_task_source);
    if (m_loop != nullptr) {
        g_main_loop_unref(m_loop);
    }
}

gboolean GtkRuntime::dispatch_source(GSource* source, GSourceFunc callback, gpointer data) {
    g_source_set_ready_time(source, -1);
    return callback != nullptr ? callback(data) : G_SOURCE_CONTINUE;
}

gboolean GtkRuntime::drain_tasks(gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(self->m_mutex);
        tasks.swap(self->m_tasks);
    }
    for (auto& task : tasks) {
        try {
            task();
        } catch (const std::exception& error) {
            log_error(std::string("a main-thread task failed: ") + error.what());
        } catch (...) {
            log_error("a main-thread task failed");
        }
    }
    return G_SOURCE_CONTINUE;
}

gboolean GtkRuntime::start_ready(gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    auto on_ready = std::move(self->m_on_ready);
    try {
        if (on_ready) {
            on_ready();
        }
    } catch (const std::exception& error) {
        log_error(std::string("the ready handler failed: ") + error.what());
    } catch (...) {
        log_error("the ready handler failed");
    }
    return G_SOURCE_REMOVE;
}

void on_local_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    if (g_scheme_owner != nullptr) {
        g_scheme_owner->answer_local_request(request);
        return;
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no shell is running");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

int GtkRuntime::run(std::function<void()> on_ready) {
    m_main_thread = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) {
        log_error("cannot open a display");
        std::lock_guard lock(m_mutex);
        m_accepting = false;
        return 1;
    }
    static bool scheme_registered = false;
    WebKitWebContext* web_context = webkit_web_context_get_default();
    if (!scheme_registered) {
        const std::string scheme(k_local_scheme);
        webkit_web_context_register_uri_scheme(web_context, scheme.c_str(),
                                               &on_local_scheme_request, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(web_context), scheme.c_str());
        scheme_registered = true;
    }
    g_scheme_owner = this;

    m_loop = g_main_loop_new(nullptr, FALSE);
    m_on_ready = std::move(on_ready);
    m_started = true;
    // on_ready runs from inside the loop, ahead of any task posted before `run`.
    g_idle_add_full(G_PRIORITY_HIGH, &GtkRuntime::start_ready, this, nullptr);
    g_main_loop_run(m_loop);

    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_accepting = false;
        dropped.swap(m_tasks);
    }
    return m_exit_code;
}

bool GtkRuntime::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepting) {
            return false;
        }
        m_tasks.push_back(std::move(task));
    }
    g_source_set_ready_time(m_task_source, 0);
    return true;
}

bool GtkRuntime::is_main_thread() const {
    return std::this_thread::get_id() == m_main_thread;
}

void GtkRuntime::exit(int code) {
    m_exit_code = code;
    m_exit_requested = true;
    if (m_loop != nullptr) {
        g_main_loop_quit(m_loop);
    }
}

std::string GtkRuntime::product_name() const {
    if (!m_context.config.product_name.empty()) {
        return m_context.config.product_name;
    }
    return m_context.package.name;
}

Result<std::unique_ptr<NativeWindow>> GtkRuntime::create_window(const WindowSpec& spec) {
    if (!m_started || m_exit_requested) {
        return fail("the event loop is not running");
    }
    auto secret = make_window_secret();
    if (!secret) {
        return fail(secret.error());
    }
    auto window = std::make_unique<GtkNativeWindow>(*this, spec.label, std::move(*secret));
    m_windows.push_back(window.get());
    if (auto built = window->build(spec); !built) {
        return fail(built.error());
    }
    return std::unique_ptr<NativeWindow>(std::move(window));
}

void GtkRuntime::forget_window(GtkNativeWindow* window) {
    std::erase(m_windows, window);
}

Status GtkRuntime::set_menu(const Menu& menu) {
    m_menu = menu;
    for (GtkNativeWindow* window : m_windows) {
        if (window->gtk_window() != nullptr) {
            window->install_menu_bar(build_menu_bar(*window, *m_menu));
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Menu bar

// What one text item delivers.
struct TextAction {
    GtkRuntime* runtime;
    std::string id;
};

// What one predefined item does, in the window whose menu bar holds it.
struct PredefinedAction {
    GtkRuntime* runtime;
    GtkNativeWindow* window;
    PredefinedItem item;
};

void on_text_item(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<TextAction*>(data);
    RuntimeEvents& events = action->runtime->events();
    // Delivered after the activation, so the handler may replace the menu or close windows.
    action->runtime->post([&events, id = action->id] { events.on_menu_item(id); });
}

void on_predefined_item(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<PredefinedAction*>(data);
    try {
        action->runtime->run_predefined(action->item, *action->window);
    } catch (...) {
        log_error("a menu action failed");
    }
}

template <class T> void delete_action(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

struct PredefinedLook {
    std::string title;
    bool enabled = true;
    guint key = 0; // shortcut shown next to the title
    GdkModifierType modifiers = GdkModifierType(0);
};

PredefinedLook predefined_look(PredefinedItem item, const std::string& name) {
    switch (item) {
    case PredefinedItem::separator:
        return {};
    case PredefinedItem::about:
        return {"About " + name};
    case PredefinedItem::services:
        return {"Services", false};
    case PredefinedItem::hide:
        return {"Hide " + name};
    case PredefinedItem::hide_others:
        return {"Hide Others", false};
    case PredefinedItem::show_all:
        return {"Show All"};
    case PredefinedItem::quit:
        return {"Quit " + name, true, GDK_KEY_q, GDK_CONTROL_MASK};
    case PredefinedItem::undo:
        return {"Undo", true, GDK_KEY_z, GDK_CONTROL_MASK};
    case PredefinedItem::redo:
        return {"Redo", true, GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
    case PredefinedItem::cut:
        return {"Cut", true, GDK_KEY_x, GDK_CONTROL_MASK};
    case PredefinedItem::copy:
        return {"Copy", true, GDK_KEY_c, GDK_CONTROL_MASK};
    case PredefinedItem::paste:
        return {"Paste", true, GDK_KEY_v, GDK_CONTROL_MASK};
    case PredefinedItem::select_all:
        return {"Select All", true, GDK_KEY_a, GDK_CONTROL_MASK};
    case PredefinedItem::minimize:
        return {"Minimize"};
    case PredefinedItem::close_window:
        return {"Close Window"};
    }
    return {};
}

GtkWidget* GtkRuntime::build_menu_bar(GtkNativeWindow& window, const Menu& menu) {
    const std::string name = product_name();
    GtkWidget* bar = gtk_menu_bar_new();
    for (const Submenu& submenu : menu.submenus) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
        gtk_widget_set_sensitive(top, submenu.enabled);
        GtkWidget* popup = gtk_menu_new();
        for (const MenuItem& entry : submenu.items) {
            GtkWidget* widget = nullptr;
            if (const auto* text = std::get_if<TextItem>(&entry)) {
                widget = gtk_menu_item_new_with_label(text->title.c_str());
                gtk_widget_set_sensitive(widget, text->enabled);
                g_signal_connect_data(widget, "activate", G_CALLBACK(on_text_item),
                                      new TextAction{this, text->id}, &delete_action<TextAction>,
                                      GConnectFlags(0));
            } else {
                const PredefinedItem item = std::get<PredefinedItem>(entry);
                if (item == PredefinedItem::separator) {
                    widget = gtk_separator_menu_item_new();
                } else {
                    const PredefinedLook look = predefined_look(item, name);
                    widget = gtk_menu_item_new_with_label(look.title.c_str());
                    gtk_widget_set_sensitive(widget, look.enabled);
                    if (look.key != 0) {
                        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
                        if (item == PredefinedItem::quit) {
                            // Quit is the one shortcut the menu itself handles; the editing
                            // shortcuts stay with the web view, so pages still see those keys.
                            gtk_widget_add_accelerator(widget, "activate", window.accel_group(),
                                                       look.key, look.modifiers, GTK_ACCEL_VISIBLE);
                        } else if (GTK_IS_ACCEL_LABEL(label)) {
                            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), look.key,
                                                      look.modifiers);
                        }
                    }
                    if (look.enabled) {
                        g_signal_connect_data(widget, "activate", G_CALLBACK(on_predefined_item),
                                              new PredefinedAction{this, &window, item},
                                              &delete_action<PredefinedAction>, GConnectFlags(0));
                    }
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), popup);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    gtk_widget_show_all(bar);
    return bar;
}

const char* editing_command(PredefinedItem item) {
    switch (item) {
    case PredefinedItem::undo:
        return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedItem::redo:
        return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedItem::cut:
        return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedItem::copy:
        return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedItem::paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedItem::select_all:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
        return nullptr;
    }
}

void GtkRuntime::run_predefined(PredefinedItem item, GtkNativeWindow& origin) {
    const std::vector<GtkNativeWindow*> windows = m_windows;
    switch (item) {
    case PredefinedItem::about: {
        const std::string name = product_name();
        const std::string title = "About " + name;
        gtk_show_about_dialog(origin.gtk_window(), "program-name", name.c_str(), "version",
                              m_context.config.version.c_str(), "title", title.c_str(), nullptr);
        return;
    }
    case PredefinedItem::hide:
        for (GtkNativeWindow* window : windows) {
            if (GtkWindow* native = window->gtk_window()) {
                gtk_window_iconify(native);
            }
        }
        return;
    case PredefinedItem::show_all:
        for (GtkNativeWindow* window : windows) {
            if (GtkWindow* native = window->gtk_window()) {
                gtk_widget_show(GTK_WIDGET(native));
                gtk_window_deiconify(native);
                gtk_window_present(native);
            }
        }
        return;
    case PredefinedItem::quit:
        exit(0);
        return;
    case PredefinedItem::minimize:
        if (GtkWindow* native = origin.gtk_window()) {
            gtk_window_iconify(native);
        }
        return;
    case PredefinedItem::close_window:
        (void)origin.close();
        return;
    default:
        break;
    }
    if (const char* command = editing_command(item); command != nullptr) {
        if (WebKitWebView* view = origin.web_view()) {
            webkit_web_view_execute_editing_command(view, command);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Local scheme

void GtkRuntime::answer_local_request(WebKitURISchemeRequest* request) const {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path != nullptr ? raw_path : "";
    // Asset keys are relative to the local host's root ("index.html"), like the fallbacks.
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
    const bool local_host = parsed && parsed->hostname() == k_local_host;
    const AssetResponse answer =
        local_host ? serve_asset(m_context.assets, path) : serve_asset(Assets(), path);
    const std::string& body = answer.body;
    const auto status = static_cast<guint>(answer.status);
    const std::string& mime_type = answer.mime_type;
    const auto length = static_cast<gint64>(body.size());
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
    // The content type also as a header, so that fetch() in the page sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// ---------------------------------------------------------------------------------------------
// Windows

GtkNativeWindow::~GtkNativeWindow() {
    GtkWidget* window = m_window;
    detach();
    if (window != nullptr) {
        gtk_widget_destroy(window);
    }
    if (m_runtime != nullptr) {
        m_runtime->forget_window(this);
    }
}

void GtkNativeWindow::drop_runtime() {
    GtkWidget* window = m_window;
    detach();
    if (window != nullptr) {
        gtk_widget_destroy(window);
    }
    m_runtime = nullptr;
}

void GtkNativeWindow::detach() {
    if (m_content) {
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
        const std::string name(k_ipc_handler_name);
        webkit_user_content_manager_unregister_script_message_handler(m_content.get(),
                                                                      name.c_str());
    }
    if (m_view != nullptr) {
        g_signal_handlers_disconnect_by_data(m_view, this);
    }
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_window, this);
    }
    if (m_accel != nullptr) {
        g_object_unref(m_accel);
    }
    m_window = nullptr;
    m_box = nullptr;
    m_menu_bar = nullptr;
    m_view = nullptr;
    m_accel = nullptr;
}

void add_user_script(WebKitUserContentManager* manager, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

Status GtkNativeWindow::build(const WindowSpec& spec) {
    m_content.reset(webkit_user_content_manager_new());
    // The shell's page script first, then the window's scripts in their order.
    add_user_script(m_content.get(), ipc_script_for_window(m_secret));
    for (const std::string& script : spec.init_scripts) {
        add_user_script(m_content.get(), script);
    }
    const std::string handler_name(k_ipc_handler_name);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            m_content.get(), handler_name.c_str(), nullptr)) {
        return fail("cannot register the page channel");
    }
    const std::string signal = "script-message-with-reply-received::" + handler_name;
    g_signal_connect(m_content.get(), signal.c_str(), G_CALLBACK(on_script_message), this);

    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_content.get(), nullptr));
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "notify::uri", G_CALLBACK(on_uri_changed), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), spec.title.c_str());
    m_accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(m_window), m_accel);
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
    gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

    if (spec.icon && spec.icon->width > 0 && spec.icon->height > 0 && spec.icon->width <= 65536 &&
        spec.icon->height <= 65536 &&
        spec.icon->rgba.size() == std::size_t{spec.icon->width} * spec.icon->height * 4) {
        // The pixbuf holds the window's copy of the pixels for as long as GTK needs them.
        GBytes* pixels = g_bytes_new(spec.icon->rgba.data(), spec.icon->rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec.icon->width),
            static_cast<int>(spec.icon->height), static_cast<int>(spec.icon->width * 4));
        g_bytes_unref(pixels);
        gtk_window_set_icon(GTK_WINDOW(m_window), icon);
        g_object_unref(icon);
    }

    if (spec.min_inner_size && is_valid_size(*spec.min_inner_size)) {
        // The minimum sits on the web view, so the menu bar adds to it instead of eating it.
        gtk_widget_set_size_request(GTK_WIDGET(m_view), to_pixels(spec.min_inner_size->width),
                                    to_pixels(spec.min_inner_size->height));
    }
    gtk_window_set_keep_above(GTK_WINDOW(m_window), spec.always_on_top);
    if (m_runtime->menu()) {
        install_menu_bar(m_runtime->build_menu_bar(*this, *m_runtime->menu()));
    }
    m_inner = spec.inner_size && is_valid_size(*spec.inner_size) ? *spec.inner_size
                                                                 : LogicalSize{800, 600};
    gtk_window_set_default_size(GTK_WINDOW(m_window), to_pixels(m_inner->width),
                                to_pixels(m_inner->height) + menu_bar_height());

    const std::string href = spec.url.href();
    webkit_web_view_load_uri(m_view, href.c_str());
    gtk_widget_show_all(m_window);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}

int GtkNativeWindow::menu_bar_height() const {
    if (m_menu_bar == nullptr) {
        return 0;
    }
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(m_menu_bar, &minimum, &natural);
    return std::max(minimum, natural);
}

void GtkNativeWindow::install_menu_bar(GtkWidget* bar) {
    if (m_box == nullptr) {
        if (bar != nullptr) {
            gtk_widget_destroy(bar);
        }
        return;
    }
    const bool shown = gtk_widget_get_realized(GTK_WIDGET(m_view));
    const int view_width = gtk_widget_get_allocated_width(GTK_WIDGET(m_view));
    const int view_height = gtk_widget_get_allocated_height(GTK_WIDGET(m_view));
    if (m_menu_bar != nullptr) {
        gtk_widget_destroy(m_menu_bar);
        m_menu_bar = nullptr;
    }
    if (bar != nullptr) {
        gtk_box_pack_start(GTK_BOX(m_box), bar, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(m_box), bar, 0);
        m_menu_bar = bar;
    }
    if (shown && view_width > 1 && view_height > 1) {
        // Keep the page's size: the window grows or shrinks by the bar instead.
        gtk_window_resize(GTK_WINDOW(m_window), view_width, view_height + menu_bar_height());
    }
}

Status GtkNativeWindow::require_open() const {
    if (m_window == nullptr || m_view == nullptr) {
        return fail("the window `" + m_label + "` is closed");
    }
    return {};
}

Status GtkNativeWindow::navigate(const url::Url& url) {
    if (auto open = require_open(); !open) {
        return open;
    }
    const std::string href = url.href();
    webkit_web_view_load_uri(m_view, href.c_str());
    return {};
}

Status GtkNativeWindow::eval(const std::string& script) {
    if (auto open = require_open(); !open) {
        return open;
    }
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
}

Status GtkNativeWindow::show() {
    if (auto open = require_open(); !open) {
        return open;
    }
    gtk_widget_show(m_window);
    return {};
}

Status GtkNativeWindow::unminimize() {
    if (auto open = require_open(); !open) {
        return open;
    }
    gtk_window_deiconify(GTK_WINDOW(m_window));
    return {};
}

Status GtkNativeWindow::focus() {
    if (auto open = require_open(); !open) {
        return open;
    }
    // With no event in hand GTK falls back to the last user time it saw on X11, which window
    // managers with focus-stealing prevention accept.
    gtk_window_present_with_time(GTK_WINDOW(m_window), gtk_get_current_event_time());
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}

Status GtkNativeWindow::set_inner_size(LogicalSize size) {
    if (auto open = require_open(); !open) {
        return open;
    }
    if (!is_valid_size(size)) {
        return fail("invalid inner size");
    }
    m_inner = size;
    gtk_window_resize(GTK_WINDOW(m_window), to_pixels(size.width),
                      to_pixels(size.height) + menu_bar_height());
    return {};
}

Status GtkNativeWindow::close() {
    if (auto open = require_open(); !open) {
        return open;
    }
    // The destroy handler reports the close, after this request has returned.
    gtk_widget_destroy(m_window);
    return {};
}

std::string GtkNativeWindow::current_url() const {
    if (!m_committed_uri.empty() || m_view == nullptr) {
        return m_committed_uri;
    }
    const char* uri = webkit_web_view_get_uri(m_view);
    return uri != nullptr ? uri : "";
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    self->detach();
    GtkRuntime* runtime = self->m_runtime;
    if (runtime == nullptr) {
        return;
    }
    runtime->forget_window(self);
    // Reported from the loop, never from inside a request or a signal of the dying window, so
    // the core may drop this object when it hears of it.
    RuntimeEvents& events = runtime->events();
    runtime->post([&events, label = self->m_label] { events.on_window_closed(label); });
}

void GtkNativeWindow::commit_uri() {
    const char* uri = webkit_web_view_get_uri(m_view);
    m_committed_uri = uri != nullptr ? uri : "";
    auto parsed = url::parse(m_committed_uri);
    m_committed_url = parsed ? std::optional<url::Url>(std::move(*parsed)) : std::nullopt;
}

void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
        self->m_provisional = true;
        break;
    case WEBKIT_LOAD_COMMITTED:
        self->m_provisional = false;
        self->commit_uri();
        break;
    case WEBKIT_LOAD_FINISHED:
        self->m_provisional = false;
        break;
    }
}

void GtkNativeWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    if (self->m_provisional || !self->m_committed_url || self->m_view == nullptr) {
        return;
    }
    // Outside a load the URI only moves within the document, which keeps its origin; anything
    // else (a failed load falling back) must not change whose calls these are.
    const char* uri = webkit_web_view_get_uri(self->m_view);
    auto parsed = url::parse(uri != nullptr ? uri : "");
    if (parsed && same_tuple_origin(*parsed, *self->m_committed_url)) {
        self->m_committed_uri = uri;
        self->m_committed_url = std::move(*parsed);
    }
}

GtkWidget* GtkNativeWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // Pages never open windows of their own; the shell opens windows only when asked natively.
    return nullptr;
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean GtkNativeWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    try {
        self->handle_message(value, reply);
    } catch (const std::exception& error) {
        log_error(std::string("a page call failed: ") + error.what());
    } catch (...) {
        log_error("a page call failed");
    }
    return TRUE;
}

void refuse(WebKitScriptMessageReply* reply, std::string_view text) {
    const std::string message(text);
    webkit_script_message_reply_return_error_message(reply, message.c_str());
}

void GtkNativeWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (m_runtime == nullptr || !jsc_value_is_string(value)) {
        refuse(reply, k_refused_frame_text);
        return;
    }
    const GText text(jsc_value_to_string(value));
    auto message = split_ipc_message(text ? std::string_view(text.get()) : std::string_view());
    // Only the shell's page script in the top-level frame knows the secret: a message without
    // it (a sub-frame posting to the handler directly) never reaches the core.
    if (!message || !secrets_equal(m_secret, message->secret)) {
        refuse(reply, k_refused_frame_text);
        return;
    }
    if (!m_committed_url) {
        refuse(reply, k_no_page_text);
        return;
    }
    auto payload = read_ipc_payload(message->body);
    if (!payload) {
        refuse(reply, payload.error());
        return;
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    PageCall call{m_label,
                  m_label,
                  *m_committed_url,
                  std::string(message->command),
                  std::move(*payload),
                  [pending](InvokeAnswer answer) { pending->answer(answer); }};
    m_runtime->events().on_page_call(std::move(call));
}

} // namespace
} // namespace sarvo::gtk

namespace sarvo {

std::unique_ptr<Runtime> create_runtime(RuntimeEvents& events, const Context& context) {
    return std::make_unique<gtk::GtkRuntime>(events, context);
}

} // namespace sarvo
