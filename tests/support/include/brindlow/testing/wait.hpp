#pragma once

// Waiting in tests: for a condition that another thread or process makes true, checked every few
// milliseconds until a deadline. The deadline guards against a hang; it is not a measure.

#include <chrono>
#include <thread>

namespace sarvo::testing {

inline constexpr std::chrono::milliseconds k_wait_limit = std::chrono::seconds(20);

// True as soon as `condition()` is; false when it still is not once `limit` has passed (it is
// asked one last time then, so a condition that came true at the end counts).
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds limit = k_wait_limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return static_cast<bool>(condition());
}

} // namespace sarvo::testing
