#pragma once

// The GTK main loop as the shell's event loop, draining the shell's task queue from one GLib
// source, with the shell's windows and the installed menu. Everything here runs on the main
// thread except `post`, `exit`, `refuse_tasks` and `is_main_thread`.

#include "runtime.hpp"
#include "sarvo/core/context.hpp"
#include "task_queue.hpp"

#include <atomic>
#include <functional>
#include <glib.h>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sarvo::gtk {

class GtkNativeWindow;
class PageChannel;
class WindowDrain;

class GtkRuntime final : public Runtime {
public:
    GtkRuntime(RuntimeEvents& events, const Context& context);
    GtkRuntime(const GtkRuntime&) = delete;
    GtkRuntime& operator=(const GtkRuntime&) = delete;
    ~GtkRuntime() override;

    Status start() override;
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override;
    bool is_main_thread() const override;
    void exit(int code) override;
    void refuse_tasks() override;
    Result<std::unique_ptr<NativeWindow>> create_window(WindowSpec spec) override;
    Status set_menu(const Menu& menu) override;

    RuntimeEvents& events() { return m_events; }
    const Context& context() const { return m_context; }
    const std::optional<Menu>& menu() const { return m_menu; }
    // The open windows, in the order they were made.
    const std::vector<GtkNativeWindow*>& windows() const { return m_windows; }
    std::string product_name() const;

    void forget_window(GtkNativeWindow* window);

    // Takes a closed window, hidden, with its page channel: a drain destroys it once the page's
    // last messages are handled (at once when the loop is not running).
    void drain(GtkWidget* window, std::unique_ptr<PageChannel> channel);
    // Called by a drain that is over: destroys it.
    void end_drain(WindowDrain* drain);

private:
    static gboolean dispatch_source(GSource* source, GSourceFunc callback, gpointer data);
    static gboolean drain_tasks(gpointer data);
    static gboolean start_ready(gpointer data);
    // Main thread: ends the loop when an exit was asked for; true then.
    bool quit_if_exit_requested();

    RuntimeEvents& m_events;
    const Context& m_context;

    // Other threads only set its ready time, which wakes the main loop.
    GSource* m_task_source = nullptr;
    TaskQueue m_queue;
    std::atomic<GMainLoop*> m_loop{nullptr}; // read by `exit` on any thread

    std::atomic<std::thread::id> m_main_thread;
    bool m_display_open = false; // start() opened the display
    bool m_started = false;
    bool m_running = false; // the loop runs, or `run` waits for the drains after it
    std::function<void()> m_on_ready;

    std::vector<GtkNativeWindow*> m_windows;
    std::vector<std::unique_ptr<WindowDrain>> m_drains;
    std::optional<Menu> m_menu;
};

} // namespace sarvo::gtk
