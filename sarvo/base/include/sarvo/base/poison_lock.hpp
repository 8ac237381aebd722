#pragma once

// A value guarded by a mutex with a poisoned mark. The mark is set when an exception leaves a
// section that holds the lock, and it is never cleared: later holders learn that the value
// may be half-updated and react as their caller decides (an error text, or "treat as empty").

#include "sarvo/base/failure.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace sarvo {

template <class T> class PoisonLock {
public:
    // Holds the lock for its lifetime. When the holder is left by an exception, the destructor
    // marks the lock poisoned.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_lock(std::move(other.m_lock)),
              m_exceptions_at_entry(other.m_exceptions_at_entry), m_poisoned(other.m_poisoned) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_owner != nullptr && std::uncaught_exceptions() > m_exceptions_at_entry) {
                m_owner->m_poisoned.store(true, std::memory_order_release);
            }
        }

        // True when the lock was poisoned when it was taken; the value must not be used then.
        bool poisoned() const { return m_poisoned; }
        explicit operator bool() const { return !m_poisoned; }

        T& operator*() {
            check(!m_poisoned, "the value of a poisoned lock was used");
            return m_owner->m_value;
        }
        T* operator->() { return &**this; }

    private:
        friend class PoisonLock;
        explicit Guard(PoisonLock& owner)
            : m_owner(&owner), m_lock(owner.m_mutex),
              m_exceptions_at_entry(std::uncaught_exceptions()),
              m_poisoned(owner.m_poisoned.load(std::memory_order_acquire)) {}

        PoisonLock* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_entry;
        bool m_poisoned;
    };

    PoisonLock() = default;
    explicit PoisonLock(T value) : m_value(std::move(value)) {}
    PoisonLock(const PoisonLock&) = delete;
    PoisonLock& operator=(const PoisonLock&) = delete;

    // Takes the lock (waits for it); check `poisoned()` on the guard before using the value.
    Guard lock() { return Guard(*this); }

    bool is_poisoned() const { return m_poisoned.load(std::memory_order_acquire); }

    // For tests: poisons the lock the way a failing holder would.
    void poison_for_test() {
        try {
            auto guard = lock();
            throw std::runtime_error("poisoned on purpose");
        } catch (const std::runtime_error&) {
        }
    }

private:
    std::mutex m_mutex;
    T m_value{};
    std::atomic<bool> m_poisoned{false};
};

} // namespace sarvo
