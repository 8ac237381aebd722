#include "task_queue.hpp"

#include "sarvo/base/failure.hpp"

#include <utility>

namespace sarvo {

TaskQueue::TaskQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

TaskQueue::~TaskQueue() {
    refuse();
}

bool TaskQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_refusing || m_exit_code) {
            // `task` is dropped when this returns, outside the lock.
            return false;
        }
        m_tasks.push_back(std::move(task));
    }
    if (m_wake) {
        m_wake();
    }
    return true;
}

bool TaskQueue::exit(int code) {
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code) {
            return false;
        }
        m_exit_code = code;
    }
    if (m_wake) {
        m_wake();
    }
    return true;
}

bool TaskQueue::exit_requested() const {
    std::lock_guard lock(m_mutex);
    return m_exit_code.has_value();
}

std::optional<int> TaskQueue::exit_code() const {
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

std::optional<int> TaskQueue::exit_before_run() {
    std::optional<int> code = exit_code();
    if (code) {
        // An exit before the loop: nothing runs, not even on_ready.
        refuse();
    }
    return code;
}

void TaskQueue::refuse() {
    // Dropped outside the lock: a task's destructor may post, or wake a waiter that posts.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_refusing = true;
        dropped.swap(m_tasks);
    }
}

bool TaskQueue::run_ready(const std::function<void()>& on_ready) {
    // An exit asked for from another thread before the loop ran: on_ready never runs.
    if (exit_requested()) {
        return false;
    }
    try {
        if (on_ready) {
            on_ready();
        }
    } catch (...) {
        report_caught_failure("the ready handler");
    }
    return true;
}

bool TaskQueue::run_next() {
    std::function<void()> task;
    {
        std::lock_guard lock(m_mutex);
        // None runs after an exit request: the queued ones wait to be dropped.
        if (m_exit_code || m_tasks.empty()) {
            return false;
        }
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
    }
    try {
        task();
    } catch (...) {
        report_caught_failure("a main-thread task");
    }
    // Destroyed here, outside the lock, like every dropped task.
    task = nullptr;
    return true;
}

bool TaskQueue::has_work() const {
    std::lock_guard lock(m_mutex);
    return m_exit_code.has_value() || !m_tasks.empty();
}

std::size_t TaskQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

} // namespace sarvo
