#pragma once

// One shell window: a GtkWindow holding the menu bar and one WebKitWebView, with the page
// channel that turns page messages into page calls. A close (a request, the user's, the end of
// the loop) hides the window and hands it with its channel to a drain (window_drain.hpp), which
// destroys it once the page's last messages are handled. Main thread only.

#include "page_channel.hpp"
#include "runtime.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <webkit2/webkit2.h>

namespace sarvo::gtk {

class GtkRuntime;

class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(GtkRuntime& runtime, std::string label, std::string secret)
        : m_runtime(&runtime), m_label(std::move(label)), m_secret(std::move(secret)) {}
    GtkNativeWindow(const GtkNativeWindow&) = delete;
    GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;
    ~GtkNativeWindow() override;

    [[nodiscard]] Status build(WindowSpec& spec);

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
    // Closes the open window: hides it, hands it to a drain and reports the close from a later
    // task (which the loop refuses once an exit was asked for).
    void start_closing();
    // Destroys the widgets without reporting a close; the runtime is going away.
    void drop_runtime();

    GtkWindow* gtk_window() const { return m_window != nullptr ? GTK_WINDOW(m_window) : nullptr; }
    WebKitWebView* web_view() const { return m_view; }
    GtkAccelGroup* accel_group() const { return m_accel; }

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
    static void on_destroy(GtkWidget* widget, gpointer data);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);

    int menu_bar_height() const;
    [[nodiscard]] Status require_open() const;
    // Disconnects every handler of this object and forgets the widgets; the channel stays.
    void detach();
    void report_closed();

    GtkRuntime* m_runtime;
    std::string m_label;
    std::string m_secret;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_box = nullptr;
    GtkWidget* m_menu_bar = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkAccelGroup* m_accel = nullptr;
    std::unique_ptr<PageChannel> m_channel; // the drain's once the window closes
    std::string m_closed_url;               // the page's URL when the window closed
    std::optional<LogicalSize> m_inner;
};

} // namespace sarvo::gtk
