// Failures that show: misuse of the shell's API ends the process with a message in every build
// (NDEBUG included), and every failure the shell catches and does not pass on is told on
// standard error.

#include "brindlow/testing/test_context.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/base/poison_lock.hpp"
#include "sarvo/core/sarvo.hpp"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

namespace sarvo {
namespace {

using headless::Driver;
using headless::LoopThread;
using testing::parse_url;
using testing::test_context;

// A type never handed to the app to manage, so asking for its state is misuse.
struct Unmanaged {};

TEST(AlwaysOnCheck, MisuseEndsTheProcessWithAMessage) {
    // The threadsafe style runs each death check in a freshly started test binary instead of
    // forking this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> misuse;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"state of an unmanaged type",
         [] {
             // The build itself succeeds; the misuse is asking for state of a type that was never
             // managed.
             auto app = Builder().build(test_context());
             (void)app->handle().state<Unmanaged>();
         },
         "sarvo: fatal: state of type .*Unmanaged.* was never managed"},
        {"a member of an empty handle", [] { (void)AppHandle().windows(); },
         "sarvo: fatal: an empty AppHandle was used"},
        {"an App's loop run a second time",
         [] {
             auto app = Builder().build(test_context());
             // Asking for exit first lets the first run_return come back; only the second run is
             // the misuse.
             app->handle().exit(0);
             (void)app->run_return();
             (void)app->run_return();
         },
         "sarvo: fatal: an App runs its loop at most once"},
        {"a window builder of an empty handle",
         [] { WindowBuilder(AppHandle(), "main", parse_url("https://app.example/")); },
         "sarvo: fatal: an empty AppHandle was used"},
        {"the value of a poisoned lock",
         [] {
             PoisonLock<int> lock(1);
             lock.poison_for_test();
             // Taking the lock still works on a poisoned lock; dying is kept for reading the value
             // through the guard.
             auto guard = lock.lock();
             (void)*guard;
         },
         "sarvo: fatal: the value of a poisoned lock was used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The message is a regular expression, so ".*Unmanaged.*" matches whatever spelling of the
        // type name the shell prints.
        EXPECT_DEATH(c.misuse(), c.message);
    }
}

// Throws an int, a value that is not derived from std::exception, out of initialize.
class ThrowingPlugin final : public Plugin {
public:
    std::string name() const override { return "thrower"; }
    Status initialize(AppHandle, const Context&) override { throw 42; }
};

TEST(CaughtFailure, PluginThatThrowsSomethingElseThanAnExceptionFailsTheBuild) {
    // The builder catches the throw and turns it into a failed build with a text saying what kind
    // of value was thrown.
    auto app = Builder().plugin(std::make_unique<ThrowingPlugin>()).build(test_context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), "failed to initialize plugin `thrower`: an exception that is not a "
                           "std::exception");
}

TEST(CaughtFailure, WindowBuildThatThrowsIsReportedAsSuchToTheCallerAndOnStandardError) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app) << app.error();
    Driver driver(*app);
    // Makes the headless backend throw with this text on the next window build.
    driver.refuse(headless::Refusal::window_build_throws, "no native window today");
    LoopThread loop(*app);
    ::testing::internal::CaptureStderr();
    // From another thread than the loop's, so the build waits for the main thread's answer.
    auto built =
        std::async(std::launch::async, [&] {
            // The build runs on another thread than the loop's, so it has to wait for the main
            // thread's answer.
            return WindowBuilder(app->handle(), "main", parse_url("https://app.example/")).build();
        }).get();
    // Captured text is read before the asserts, so capture ends even when an assert stops the
    // test.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "building the window `main` failed: no native window today");
    // Standard error gets the caller's text with a "sarvo: " prefix and a newline.
    EXPECT_EQ(err, "sarvo: building the window `main` failed: no native window today\n");
}

TEST(CaughtFailure, HandlersThatThrowAreToldOnStandardErrorAndTheLoopGoesOn) {
    // A menu handler that throws a value that is not a std::exception.
    auto app = Builder()
                   .on_menu_event([](const AppHandle&, const MenuEvent&) { throw 7; })
                   .build(test_context());
    ASSERT_TRUE(app) << app.error();
    Driver driver(*app);
    LoopThread loop(*app);
    AppHandle handle = app->handle();
    // A listener that throws a std::exception; its id must not be zero.
    ASSERT_NE(handle.listen("ping", [](const Event&) { throw std::runtime_error("deaf"); }), 0U);
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"menu handler", [&] { driver.click_menu("quit"); },
         "sarvo: the menu-event handler for `quit` failed: an exception that is not a "
         "std::exception\n"},
        {"listener", [&] { ASSERT_TRUE(handle.emit("ping", "{}")); },
         "sarvo: a listener of the event `ping` failed: deaf\n"},
        {"task",
         [&] { ASSERT_TRUE(handle.run_on_main_thread([] { throw std::logic_error("oops"); })); },
         "sarvo: a task run on the main thread failed: oops\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        c.act();
        // Sync succeeding shows the loop still serves after the throw, and the handler has run
        // before the captured text is read.
        ASSERT_TRUE(driver.sync()) << "the loop goes on";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    }
}

} // namespace
} // namespace sarvo
