#pragma once

// The queue of tasks posted to the main thread, as every backend's runtime keeps it: the part of
// the backend contract (runtime.hpp) that does not depend on the event loop. A backend owns one,
// gives it a wake hook that stirs its loop, and takes tasks from it on the main thread.
//
// Threads: every member may be called from any thread, except `run_next`, which the main thread
// calls. The wake hook runs on the thread that posted or asked for the exit, outside the lock.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace sarvo {

class TaskQueue {
public:
    // `wake` is called after a task was queued and after the first exit request, so that the
    // loop comes round to take it; it must not call back into the queue's `post` or `exit`.
    explicit TaskQueue(std::function<void()> wake);
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;
    // Drops what is still queued.
    ~TaskQueue();

    // Queues `task`. False (and `task` is dropped) once an exit was asked for or `refuse` was
    // called.
    bool post(std::function<void()> task);

    // Records an exit request; the first one wins. True for the request that won. From then on
    // `post` is refused and `run_next` runs nothing.
    bool exit(int code);
    bool exit_requested() const;
    std::optional<int> exit_code() const;

    // For the start of `run`: when an exit was asked for before the loop ran, refuses tasks,
    // drops the queued ones and gives that exit's code, which `run` returns at once.
    std::optional<int> exit_before_run();

    // Stops taking tasks for good and drops the queued ones.
    void refuse();

    // Main thread, from inside the loop before any task: calls the ready handler, unless an exit
    // was asked for already; a handler that throws is reported on standard error. False when it
    // was skipped.
    bool run_ready(const std::function<void()>& on_ready);

    // Main thread: runs the oldest task unless an exit was asked for or none is queued; a task
    // that throws is reported on standard error. True when a task ran.
    bool run_next();

    // True when the loop has something to do: a task to run or an exit to carry out.
    bool has_work() const;
    std::size_t size() const;

private:
    const std::function<void()> m_wake;
    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks; // under m_mutex
    bool m_refusing = false;                   // under m_mutex
    std::optional<int> m_exit_code;            // under m_mutex: the first exit request
};

} // namespace sarvo
