#include "gtk_runtime.hpp"

#include "gtk_support.hpp"
#include "gtk_window.hpp"
#include "ipc_message.hpp"
#include "local_scheme.hpp"
#include "menu_bar.hpp"
#include "page_channel.hpp"
#include "sarvo/base/failure.hpp"
#include "window_drain.hpp"

#include <algorithm>
#include <cstddef>
#include <gtk/gtk.h>
#include <string>
#include <utility>
#include <vector>

namespace sarvo::gtk {

GtkRuntime::GtkRuntime(RuntimeEvents& events, const Context& context)
    : m_events(events), m_context(context),
      m_queue([this] { g_source_set_ready_time(m_task_source, 0); }),
      m_main_thread(std::this_thread::get_id()) {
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
    refuse_tasks();
    for (GtkNativeWindow* window : std::vector<GtkNativeWindow*>(m_windows)) {
        window->drop_runtime();
    }
    m_drains.clear();
    stop_serving_local_scheme(*this);
    g_source_destroy(m_task_source);
    g_source_unref(m_task_source);
    if (GMainLoop* loop = m_loop.load(); loop != nullptr) {
        g_main_loop_unref(loop);
    }
}

gboolean GtkRuntime::dispatch_source(GSource* source, GSourceFunc callback, gpointer data) {
    g_source_set_ready_time(source, -1);
    return callback != nullptr ? callback(data) : G_SOURCE_CONTINUE;
}

gboolean GtkRuntime::drain_tasks(gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    // The tasks queued when the drain starts, one at a time, so that none runs after an exit
    // request; tasks they post wait for the next round of the loop.
    for (std::size_t count = self->m_queue.size(); count > 0 && self->m_queue.run_next(); --count) {
    }
    if (!self->quit_if_exit_requested() && self->m_queue.size() > 0) {
        g_source_set_ready_time(self->m_task_source, 0);
    }
    return G_SOURCE_CONTINUE;
}

gboolean GtkRuntime::start_ready(gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    auto on_ready = std::move(self->m_on_ready);
    (void)self->m_queue.run_ready(on_ready);
    (void)self->quit_if_exit_requested();
    return G_SOURCE_REMOVE;
}

bool GtkRuntime::quit_if_exit_requested() {
    if (!m_queue.exit_requested()) {
        return false;
    }
    if (GMainLoop* loop = m_loop.load(); loop != nullptr) {
        g_main_loop_quit(loop);
    }
    return true;
}

namespace {

// The display GTK could not open, named as the environment names it: GDK tries Wayland
// (WAYLAND_DISPLAY), then X11 (DISPLAY).
std::string display_failure() {
    std::vector<std::string> names;
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* name = g_getenv(variable);
        if (name != nullptr && *name != '\0') {
            names.emplace_back(name);
        }
    }
    if (names.empty()) {
        return "cannot open display: DISPLAY is not set";
    }
    std::string text = "cannot open display " + names.front();
    if (names.size() > 1) {
        text += " or " + names.back();
    }
    return text;
}

} // namespace

Status GtkRuntime::start() {
    if (m_queue.exit_requested()) {
        // `run` returns the code at once and shows nothing.
        return {};
    }
    // The windows go to a Wayland or an X11 display (GDK_BACKEND may pick one of the two).
    // GDK's other fallback, a Broadway server, is not a desktop, and merely trying it creates a
    // folder in the user's home (GLib's runtime folder falls back to ~/.cache).
    gdk_set_allowed_backends("wayland,x11");
    // Once per process; later calls only answer whether GTK is set up.
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(display_failure());
    }
    m_display_open = true;
    return {};
}

int GtkRuntime::run(std::function<void()> on_ready) {
    m_main_thread = std::this_thread::get_id();
    if (std::optional<int> early_exit = m_queue.exit_before_run()) {
        return *early_exit;
    }
    check(m_display_open, "the GTK runtime was run before it started");
    serve_local_scheme(*this);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    m_loop.store(loop);
    m_on_ready = std::move(on_ready);
    m_started = true;
    // on_ready runs from inside the loop, ahead of any task posted before `run`.
    g_idle_add_full(G_PRIORITY_HIGH, &GtkRuntime::start_ready, this, nullptr);
    m_running = true;
    g_main_loop_run(loop);

    refuse_tasks();
    // The windows still open close with the loop (unreported: it takes no tasks now), and the
    // pages of every closed window are heard out before `run` returns. Each drain ends within
    // its own time limit, so this wait ends too.
    for (GtkNativeWindow* window : std::vector<GtkNativeWindow*>(m_windows)) {
        window->start_closing();
    }
    while (!m_drains.empty()) {
        g_main_context_iteration(nullptr, TRUE);
    }
    m_running = false;
    return m_queue.exit_code().value_or(0);
}

void GtkRuntime::refuse_tasks() {
    m_queue.refuse();
}

bool GtkRuntime::post(std::function<void()> task) {
    return m_queue.post(std::move(task));
}

bool GtkRuntime::is_main_thread() const {
    return std::this_thread::get_id() == m_main_thread;
}

void GtkRuntime::exit(int code) {
    if (!m_queue.exit(code)) {
        return;
    }
    // Safe from any thread. A loop that is not running yet quits when it starts (start_ready).
    if (GMainLoop* loop = m_loop.load(); loop != nullptr) {
        g_main_loop_quit(loop);
    }
}

std::string GtkRuntime::product_name() const {
    if (!m_context.config.product_name.empty()) {
        return m_context.config.product_name;
    }
    return m_context.package.name;
}

Result<std::unique_ptr<NativeWindow>> GtkRuntime::create_window(WindowSpec spec) {
    if (!m_started || m_queue.exit_requested()) {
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

void GtkRuntime::drain(GtkWidget* window, std::unique_ptr<PageChannel> channel) {
    auto drain = std::make_unique<WindowDrain>(*this, window, std::move(channel));
    if (!m_running) {
        // No loop brings the page's messages any more: the window goes at once.
        return;
    }
    m_drains.push_back(std::move(drain));
    m_drains.back()->start();
}

void GtkRuntime::end_drain(WindowDrain* drain) {
    auto it = std::find_if(m_drains.begin(), m_drains.end(),
                           [drain](const auto& held) { return held.get() == drain; });
    if (it == m_drains.end()) {
        return;
    }
    // Out of the list before it is destroyed, so that the list is whole meanwhile.
    std::unique_ptr<WindowDrain> ended = std::move(*it);
    m_drains.erase(it);
}

Status GtkRuntime::set_menu(const Menu& menu) {
    m_menu = menu;
    for (GtkNativeWindow* window : m_windows) {
        if (window->gtk_window() != nullptr) {
            window->install_menu_bar(build_menu_bar(*this, *window, *m_menu));
        }
    }
    return {};
}

} // namespace sarvo::gtk

namespace sarvo {

std::unique_ptr<Runtime> create_runtime(RuntimeEvents& events, const Context& context) {
    return std::make_unique<gtk::GtkRuntime>(events, context);
}

} // namespace sarvo
