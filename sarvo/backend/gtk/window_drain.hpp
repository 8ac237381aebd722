#pragma once

// A closed window on its way out: hidden, its page still heard, until its web process has
// handed over every message the page posted before the close. A web process's messages arrive
// in the order it sent them, so the completion of a script run after the close comes after all
// of them; a round that brought messages is followed by another, for those their answers set
// off (the page bridge's count of dropped lines). A page whose process is gone ends the round
// with an error at once; one that does not answer (its script hangs) is given k_drain_limit_ms.
// Main thread only.

#include "gtk_support.hpp"
#include "page_channel.hpp"

#include <cstdint>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <memory>

namespace sarvo::gtk {

class GtkRuntime;

inline constexpr guint k_drain_limit_ms = 2000;

class WindowDrain {
public:
    // Takes over the toplevel `window`, already hidden, and the channel of its web view. When
    // the drain is over (in a callback of the loop) it asks `runtime` to end it.
    WindowDrain(GtkRuntime& runtime, GtkWidget* window, std::unique_ptr<PageChannel> channel);
    WindowDrain(const WindowDrain&) = delete;
    WindowDrain& operator=(const WindowDrain&) = delete;
    // Destroys the window and its web view, whatever the page still had to say.
    ~WindowDrain();

    void start();

private:
    static void on_round_done(GObject* source, GAsyncResult* result, gpointer data);
    static gboolean on_limit(gpointer data);
    void start_round();

    GtkRuntime& m_runtime;
    GtkWidget* m_window;
    std::unique_ptr<PageChannel> m_channel;
    // Cancelled when the drain goes, so that a round's late completion touches nothing of it.
    GObjectPtr<GCancellable> m_cancel;
    guint m_limit = 0;        // the source that ends a drain the page does not answer
    std::uint64_t m_seen = 0; // the page's messages when the current round started
};

} // namespace sarvo::gtk
