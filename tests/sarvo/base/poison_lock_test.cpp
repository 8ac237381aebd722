#include "sarvo/base/poison_lock.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace sarvo {
namespace {

TEST(PoisonLock, AnExceptionInsideASectionPoisonsForEveryLaterHolder) {
    PoisonLock<std::optional<std::string>> field;
    {
        auto guard = field.lock();
        ASSERT_FALSE(guard.poisoned());
        *guard = "kept";
    }
    EXPECT_THROW(
        {
            auto guard = field.lock();
            guard->reset();
            throw std::runtime_error("abandoned half-way");
        },
        std::runtime_error);
    EXPECT_TRUE(field.is_poisoned());
    for (int i = 0; i < 3; ++i) {
        auto guard = field.lock();
        EXPECT_TRUE(guard.poisoned());
        EXPECT_FALSE(static_cast<bool>(guard));
    }
    // Another thread sees the mark as well: it is never cleared.
    bool seen_on_other_thread = false;
    std::thread([&] { seen_on_other_thread = field.lock().poisoned(); }).join();
    EXPECT_TRUE(seen_on_other_thread);
}

TEST(PoisonLock, OtherLocksAndCleanSectionsAreUnaffected) {
    PoisonLock<int> poisoned;
    PoisonLock<int> other(7);
    poisoned.poison_for_test();
    EXPECT_TRUE(poisoned.is_poisoned());
    EXPECT_FALSE(other.is_poisoned());
    auto guard = other.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(*guard, 7);
}

TEST(PoisonLock, AnExceptionCaughtInsideTheSectionDoesNotPoison) {
    PoisonLock<int> field(1);
    {
        auto guard = field.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
            *guard = 2;
        }
    }
    EXPECT_FALSE(field.is_poisoned());
    // A guard taken while another exception is already in flight (in a destructor during
    // unwinding) poisons only for a new exception, not for the one in flight.
    struct TakesLockWhileUnwinding {
        PoisonLock<int>& lock;
        ~TakesLockWhileUnwinding() { *lock.lock() = 3; }
    };
    try {
        TakesLockWhileUnwinding t{field};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(field.is_poisoned());
    EXPECT_EQ(*field.lock(), 3);
}

} // namespace
} // namespace sarvo
