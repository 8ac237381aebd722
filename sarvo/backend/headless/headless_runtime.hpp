#pragma once

// Private to sarvo_headless: the in-memory runtime behind `Driver`.

#include "runtime.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "task_queue.hpp"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sarvo::headless {

class HeadlessWindow;

class HeadlessRuntime final : public Runtime {
public:
    explicit HeadlessRuntime(RuntimeEvents& events);
    ~HeadlessRuntime() override;

    Status start() override;
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override;
    bool is_main_thread() const override;
    void exit(int code) override;
    void refuse_tasks() override;
    Result<std::unique_ptr<NativeWindow>> create_window(WindowSpec spec) override;
    Status set_menu(const Menu& menu) override;

    RuntimeEvents& events() { return m_events; }

    // Refusals, from any thread.
    void refuse(Refusal what, std::string text);
    void allow(Refusal what);
    std::optional<std::string> refusal(Refusal what) const;

    // True while the loop runs tasks (on_ready has returned, exit not yet requested).
    bool is_running() const;
    bool has_ended() const;
    // Waits until the loop has called on_ready and is taking tasks, or has ended.
    void wait_until_started();

    // Records, under their own lock.
    std::vector<WindowRecord> window_records() const;
    std::vector<Menu> menus() const;

    // Main thread: the open window with this label.
    HeadlessWindow* open_window(const std::string& label);

private:
    friend class HeadlessWindow;
    enum class Phase { idle, starting, running, ended };
    // Sets the phase and wakes whoever waits for it.
    void set_phase(Phase phase);

    RuntimeEvents& m_events;

    // Taken before the queue's own lock, never after it.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // the loop waits on it for work, a driver for the start
    Phase m_phase = Phase::idle;    // under m_mutex
    std::thread::id m_main_thread;  // under m_mutex
    std::map<Refusal, std::string> m_refusals; // under m_mutex
    bool m_started = false;                    // start() was called, under m_mutex
    TaskQueue m_queue;

    mutable std::mutex m_records_mutex;
    std::vector<std::shared_ptr<WindowRecord>> m_records;
    std::vector<Menu> m_menus;

    std::vector<HeadlessWindow*> m_open_windows; // main thread only
};

class HeadlessWindow final : public NativeWindow {
public:
    HeadlessWindow(HeadlessRuntime& runtime, std::shared_ptr<WindowRecord> record);
    ~HeadlessWindow() override;

    Status navigate(const url::Url& url) override;
    Status eval(const std::string& script) override;
    Status show() override;
    Status unminimize() override;
    Status focus() override;
    Status set_inner_size(LogicalSize size) override;
    Status close() override;
    std::string current_url() const override;

    const std::string& label() const { return m_label; }
    // The user closed the window: it reports itself closed to the core.
    void closed_by_user();

private:
    Status simple_request(Refusal what, const char* name);
    void mark_closed();
    void report_closed();

    HeadlessRuntime& m_runtime;
    std::shared_ptr<WindowRecord> m_record;
    std::string m_label;
    bool m_closed = false;
};

} // namespace sarvo::headless
