#include "window_drain.hpp"

#include "gtk_runtime.hpp"

#include <utility>
#include <webkit2/webkit2.h>

namespace sarvo::gtk {

WindowDrain::WindowDrain(GtkRuntime& runtime, GtkWidget* window,
                         std::unique_ptr<PageChannel> channel)
    : m_runtime(runtime), m_window(window), m_channel(std::move(channel)),
      m_cancel(g_cancellable_new()) {
    // Only the drain ends the window now: a close request still on its way changes nothing.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(gtk_true), nullptr);
}

WindowDrain::~WindowDrain() {
    g_cancellable_cancel(m_cancel.get());
    if (m_limit != 0) {
        g_source_remove(m_limit);
    }
    m_channel.reset();
    gtk_widget_destroy(m_window);
}

void WindowDrain::start() {
    m_limit = g_timeout_add(k_drain_limit_ms, &WindowDrain::on_limit, this);
    start_round();
}

void WindowDrain::start_round() {
    m_seen = m_channel->messages();
    webkit_web_view_evaluate_javascript(m_channel->view(), "void 0", -1, nullptr, nullptr,
                                        m_cancel.get(), &WindowDrain::on_round_done, this);
}

void WindowDrain::on_round_done(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
        g_object_unref(value);
    }
    // A cancelled round's drain is gone: `data` points at nothing any more. Any other error (the
    // web process ended) still ends the round, since no message of the page can follow it.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) {
        return;
    }
    auto* self = static_cast<WindowDrain*>(data);
    if (self->m_channel->messages() != self->m_seen) {
        self->start_round();
        return;
    }
    self->m_runtime.end_drain(self);
}

gboolean WindowDrain::on_limit(gpointer data) {
    auto* self = static_cast<WindowDrain*>(data);
    self->m_limit = 0;
    self->m_runtime.end_drain(self);
    return G_SOURCE_REMOVE;
}

} // namespace sarvo::gtk
