#include "gtk_window.hpp"

#include "gtk_runtime.hpp"
#include "ipc_message.hpp"
#include "menu_bar.hpp"
#include "sarvo/base/failure.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace sarvo::gtk {
namespace {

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

void add_user_script(WebKitUserContentManager* manager, const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace

GtkNativeWindow::~GtkNativeWindow() {
    GtkWidget* window = m_window;
    detach();
    m_channel.reset();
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
    m_channel.reset();
    if (window != nullptr) {
        gtk_widget_destroy(window);
    }
    m_runtime = nullptr;
}

void GtkNativeWindow::detach() {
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

Status GtkNativeWindow::build(WindowSpec& spec) {
    const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // The shell's page script first, then the window's scripts in their order.
    add_user_script(content.get(), ipc_script_for_window(m_secret));
    for (const std::string& script : spec.init_scripts) {
        add_user_script(content.get(), script);
    }
    m_channel = std::make_unique<PageChannel>(m_runtime->events(), m_label, m_secret);
    if (auto listening = m_channel->listen(content.get()); !listening) {
        return listening;
    }

    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
    m_channel->follow(m_view);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), spec.title.c_str());
    m_accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(m_window), m_accel);
    m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(m_window), m_box);
    gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

    if (spec.icon && spec.icon->width > 0 && spec.icon->height > 0 && spec.icon->width <= 65536 &&
        spec.icon->height <= 65536 &&
        spec.icon->rgba.size() == std::size_t{spec.icon->width} * spec.icon->height * 4) {
        // The pixbuf takes over the window's copy of the pixels (no second copy) and frees it
        // when GTK lets go of the picture. The core hands a picture the window system takes
        // (at most k_max_window_icon_side a side), so GDK sets it as _NET_WM_ICON too.
        auto* owned = new std::vector<std::uint8_t>(std::move(spec.icon->rgba));
        GBytes* pixels = g_bytes_new_with_free_func(
            owned->data(), owned->size(),
            [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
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
        install_menu_bar(build_menu_bar(*m_runtime, *this, *m_runtime->menu()));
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
    start_closing();
    return {};
}

void GtkNativeWindow::start_closing() {
    GtkWidget* window = m_window;
    if (window == nullptr || m_runtime == nullptr) {
        return;
    }
    m_closed_url = m_channel->current_url();
    // The bar's items act on this object, which the core may drop before the drain ends.
    if (m_menu_bar != nullptr) {
        gtk_widget_destroy(m_menu_bar);
    }
    detach();
    gtk_widget_hide(window);
    m_channel->mark_closed();
    m_runtime->forget_window(this);
    m_runtime->drain(window, std::move(m_channel));
    report_closed();
}

void GtkNativeWindow::report_closed() {
    // Reported from the loop, never from inside a request or a signal of the window, so the
    // core may drop this object when it hears of it.
    RuntimeEvents& events = m_runtime->events();
    (void)m_runtime->post([&events, label = m_label] { events.on_window_closed(label); });
}

std::string GtkNativeWindow::current_url() const {
    return m_channel ? m_channel->current_url() : m_closed_url;
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // The user closes the window (its close button, the window manager): closed as a request
    // closes it, so the page's last messages are still handled.
    static_cast<GtkNativeWindow*>(data)->start_closing();
    return TRUE;
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer data) {
    // Destroyed by something other than this object, whose own closes disconnect this handler
    // before they hand the window to a drain: the page is gone, nothing is left to drain.
    auto* self = static_cast<GtkNativeWindow*>(data);
    self->detach();
    self->m_channel.reset();
    if (self->m_runtime == nullptr) {
        return;
    }
    self->m_runtime->forget_window(self);
    self->report_closed();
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

} // namespace sarvo::gtk
