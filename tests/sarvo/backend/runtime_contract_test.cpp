// The backend contract of sarvo/core/runtime.hpp, one suite for every backend: this file is built
// once against each backend library (the GTK one under an Xvfb display of its own), so a backend
// that drifts from the contract fails here. The page channel and window requests of the real
// windows are covered by the end-to-end tests in tests/e2e.
//
// SARVO_CONTRACT_SUITE names the suite after the backend; SARVO_CONTRACT_DISPLAY starts Xvfb.

#include "brindlow/testing/test_context.hpp"
#include "runtime.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/core/sarvo.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef SARVO_CONTRACT_DISPLAY
#include "brindlow/testing/xvfb.hpp"
#endif

namespace sarvo {
namespace {

#ifdef SARVO_CONTRACT_DISPLAY
// Registers the Xvfb environment only in builds that need a display; gtest owns the pointer, and
// the variable exists so the registration runs at static initialization.
const auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new testing::XvfbEnvironment);
#endif

// Records every callback the runtime makes, in order; `on_closed`, when set, lets a test act from
// inside a close report.
class RecordingEvents final : public RuntimeEvents {
public:
    void on_page_call(PageCall call) override { calls.push_back(call.command); }
    void on_window_closed(const std::string& label) override {
        closed.push_back(label);
        if (on_closed) {
            on_closed(label);
        }
    }
    void on_menu_item(const std::string& id) override { menu_items.push_back(id); }

    std::vector<std::string> calls;
    std::vector<std::string> closed;
    std::vector<std::string> menu_items;
    std::function<void(const std::string&)> on_closed;
};

// Every window in the suite is an about:blank window built from this spec, differing only by
// label.
WindowSpec blank_window(std::string label) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.url = testing::parse_url("about:blank");
    spec.title = "runtime contract";
    return spec;
}

// Sets its flag when destroyed: shows whether a queued task was dropped.
struct DropWitness {
    // The flag is shared so the test can still read it after the witness is gone.
    explicit DropWitness(std::shared_ptr<std::atomic<bool>> flag) : m_flag(std::move(flag)) {}
    // Copying is deleted, so only one object's destruction can set the flag.
    DropWitness(const DropWitness&) = delete;
    DropWitness& operator=(const DropWitness&) = delete;
    ~DropWitness() { m_flag->store(true); }
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// A task that records whether it ran, and (through its witness) whether it was destroyed.
struct WatchedTask {
    // Set only if the task body actually runs.
    std::shared_ptr<std::atomic<bool>> ran = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
    // The returned callable holds the only reference to the witness, so `destroyed` becomes true
    // when the last copy of that callable is destroyed, whether or not it ran; this is how the
    // tests tell a dropped task from a run one.
    std::function<void()> task() const {
        auto witness = std::make_shared<DropWitness>(destroyed);
        return [witness, ran = ran] { ran->store(true); };
    }
};

// Members are declared in this order so that `runtime`, created from `events` and `context`, is
// built after them and destroyed before them.
struct Backend {
    enum class Started { yes, no };
    // Started::no leaves the runtime unstarted, for tests that exit before start.
    explicit Backend(Started started = Started::yes) {
        if (started == Started::yes) {
            start();
        }
    }
    void start() {
        // The GTK suite has its display: both backends start here.
        const Status started = runtime->start();
        // On failure the message carries the backend's own error text.
        check(started.has_value(), started ? "" : "the backend did not start: " + started.error());
    }

    RecordingEvents events;
    Context context;
    std::unique_ptr<Runtime> runtime = create_runtime(events, context);
};

// on_ready runs before any task, even one posted before run; tasks posted from on_ready follow
// those already queued; exit(7) from a task becomes run's result, and afterwards post returns
// false and the task never runs.
TEST(SARVO_CONTRACT_SUITE, ReadyComesFirstThenTasksInTheOrderPosted) {
    Backend b;
    std::vector<std::string> order;
    ASSERT_TRUE(b.runtime->post([&] { order.push_back("posted before run"); }));
    const int code = b.runtime->run([&] {
        order.push_back("ready");
        EXPECT_TRUE(b.runtime->post([&] { order.push_back("posted from ready"); }));
        EXPECT_TRUE(b.runtime->post([&] { b.runtime->exit(7); }));
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "posted before run", "posted from ready"}));
    // The loop has ended: no task is taken any more, and none runs.
    WatchedTask late;
    EXPECT_FALSE(b.runtime->post(late.task()));
    EXPECT_FALSE(late.ran->load());
}

TEST(SARVO_CONTRACT_SUITE, TheFirstExitWinsAndEndsTheTakingOfTasks) {
    struct Case {
        const char* name;
        bool from_ready; // the exit comes from on_ready, else from a task
    };
    // Both cases queue `queued` behind the exit request: from on_ready it is posted first and exit
    // is called right away, from a task it is posted after the task that exits.
    for (const Case& c : {Case{"from a task", false}, Case{"from on_ready", true}}) {
        SCOPED_TRACE(c.name);
        Backend b;
        WatchedTask queued;
        WatchedTask refused;
        bool posted_after_exit = true;
        auto request = [&] {
            // Only the first code counts: run must return 3, not 4.
            b.runtime->exit(3);
            b.runtime->exit(4);
            posted_after_exit = b.runtime->post(refused.task());
        };
        const int code = b.runtime->run([&] {
            if (c.from_ready) {
                ASSERT_TRUE(b.runtime->post(queued.task()));
                request();
            } else {
                ASSERT_TRUE(b.runtime->post(request));
                ASSERT_TRUE(b.runtime->post(queued.task()));
            }
        });
        EXPECT_EQ(code, 3) << "the first request wins";
        EXPECT_FALSE(posted_after_exit) << "posting is refused once an exit was asked for";
        EXPECT_FALSE(queued.ran->load()) << "a task still queued at the exit does not run";
        EXPECT_TRUE(queued.destroyed->load()) << "and it is dropped by the time run returns";
        EXPECT_FALSE(refused.ran->load());
    }
}

// An exit before run makes run return that code at once, never calling on_ready and dropping every
// queued task; the exit comes from this thread, from another thread, or even before start, which
// must still succeed afterwards.
TEST(SARVO_CONTRACT_SUITE, AnExitBeforeRunReturnsItsCodeWithoutRunningAnything) {
    struct Case {
        const char* name;
        bool other_thread;
        bool before_start; // the exit comes before `start`, which then opens nothing
    };
    for (const Case& c : {Case{"same thread", false, false}, Case{"another thread", true, false},
                          Case{"before start", false, true}}) {
        SCOPED_TRACE(c.name);
        Backend b(c.before_start ? Backend::Started::no : Backend::Started::yes);
        WatchedTask queued;
        ASSERT_TRUE(b.runtime->post(queued.task()));
        if (c.other_thread) {
            // Joined before going on, so the exit has been asked for before the post below.
            std::thread([&] { b.runtime->exit(5); }).join();
        } else {
            b.runtime->exit(5);
        }
        if (c.before_start) {
            EXPECT_TRUE(b.runtime->start().has_value());
        }
        WatchedTask refused;
        EXPECT_FALSE(b.runtime->post(refused.task()));
        bool ready = false;
        EXPECT_EQ(b.runtime->run([&] { ready = true; }), 5);
        EXPECT_FALSE(ready) << "on_ready does not run after an early exit";
        EXPECT_FALSE(queued.ran->load());
        EXPECT_TRUE(queued.destroyed->load());
    }
}

TEST(SARVO_CONTRACT_SUITE, AnExitFromAnotherThreadEndsTheRunningLoop) {
    Backend b;
    std::thread other;
    // The exiting thread is started from on_ready, so the loop is running when it asks; it is
    // joined only after run returns.
    const int code = b.runtime->run([&] { other = std::thread([&] { b.runtime->exit(6); }); });
    other.join();
    EXPECT_EQ(code, 6);
}

// refuse_tasks destroys tasks already queued at once, without running them, and every later post
// returns false and destroys its task too.
TEST(SARVO_CONTRACT_SUITE, RefusedTasksAreDroppedAndLaterPostsRefused) {
    Backend b;
    WatchedTask queued;
    ASSERT_TRUE(b.runtime->post(queued.task()));
    b.runtime->refuse_tasks();
    EXPECT_TRUE(queued.destroyed->load()) << "dropped at once, so a waiter learns of it";
    EXPECT_FALSE(queued.ran->load());
    WatchedTask later;
    EXPECT_FALSE(b.runtime->post(later.task()));
    EXPECT_TRUE(later.destroyed->load());
}

// Four threads post 250 tasks each; every task must run on the main thread, and the 1000th to
// finish exits with 0, so run ends only after all of them ran.
TEST(SARVO_CONTRACT_SUITE, TasksFromOtherThreadsRunOnTheMainThread) {
    Backend b;
    constexpr int k_threads = 4;
    constexpr int k_tasks = 250;
    int done = 0;
    std::atomic<int> off_main{0};
    std::atomic<int> refused{0};
    // What each of the threads does: post k_tasks tasks, which count where they ran.
    auto post_tasks = [&] {
        // A posting thread must not be taken for the main thread.
        if (b.runtime->is_main_thread()) {
            ++off_main;
        }
        for (int i = 0; i < k_tasks; ++i) {
            const bool taken = b.runtime->post([&] {
                if (!b.runtime->is_main_thread()) {
                    ++off_main;
                }
                // Only the main thread touches `done`, so no lock is needed.
                if (++done == k_threads * k_tasks) {
                    b.runtime->exit(0);
                }
            });
            if (!taken) {
                ++refused;
            }
        }
    };
    std::vector<std::thread> threads;
    const int code = b.runtime->run([&] {
        for (int t = 0; t < k_threads; ++t) {
            threads.emplace_back(post_tasks);
        }
    });
    // All posts were already taken, since the exit came only after the last of the 1000 tasks ran.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(done, k_threads * k_tasks);
    EXPECT_EQ(off_main.load(), 0);
    EXPECT_EQ(refused.load(), 0);
}

// A window cannot be created before run: the runtime answers with this fixed error text.
TEST(SARVO_CONTRACT_SUITE, NoWindowBeforeTheLoopRuns) {
    Backend b;
    auto window = b.runtime->create_window(blank_window("early"));
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error(), "the event loop is not running");
}

// close() succeeds and disables the window at once, but its report comes from a later task; inside
// the report for "first", every further call fails with the "is closed" text and "second" is
// closed, and the report for "second" ends the loop with 0.
TEST(SARVO_CONTRACT_SUITE, AClosedWindowIsReportedOnceFromALaterTask) {
    Backend b;
    std::unique_ptr<NativeWindow> first;
    std::unique_ptr<NativeWindow> second;
    b.events.on_closed = [&](const std::string& label) {
        if (label == "first") {
            const Status again = first->close();
            ASSERT_FALSE(again.has_value());
            EXPECT_EQ(again.error(), "the window `first` is closed");
            EXPECT_FALSE(first->eval("1").has_value());
            EXPECT_FALSE(first->set_inner_size({100, 100}).has_value());
            EXPECT_TRUE(second->close().has_value());
        } else {
            b.runtime->exit(0);
        }
    };
    const int code = b.runtime->run([&] {
        auto built = b.runtime->create_window(blank_window("first"));
        ASSERT_TRUE(built.has_value()) << built.error();
        first = std::move(*built);
        built = b.runtime->create_window(blank_window("second"));
        ASSERT_TRUE(built.has_value()) << built.error();
        second = std::move(*built);
        EXPECT_TRUE(first->set_inner_size({320, 240}).has_value());
        EXPECT_TRUE(first->close().has_value());
        EXPECT_TRUE(b.events.closed.empty()) << "not reported from inside close()";
        EXPECT_FALSE(first->eval("1").has_value()) << "but closed at once";
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(b.events.closed, (std::vector<std::string>{"first", "second"}));
    // Dropping the windows after the loop has ended reports nothing more.
    first.reset();
    second.reset();
    EXPECT_EQ(b.events.closed.size(), 2u);
}

// Destroying the handle of an open window closes it without any on_window_closed report; a menu is
// set beforehand, and the loop still ends normally through a posted exit.
TEST(SARVO_CONTRACT_SUITE, DroppingAnOpenWindowClosesItWithoutAReport) {
    Backend b;
    const int code = b.runtime->run([&] {
        auto built = b.runtime->create_window(blank_window("dropped"));
        ASSERT_TRUE(built.has_value()) << built.error();
        EXPECT_TRUE(b.runtime->set_menu(Menu{{{"File", true, {TextItem{"x", "X"}}}}}).has_value());
        built->reset();
        EXPECT_TRUE(b.runtime->post([&] { b.runtime->exit(3); }));
    });
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(b.events.closed.empty());
}

// The same through the application core, as a program sees it.

class ExitingPlugin final : public Plugin {
public:
    std::string name() const override { return "exiting"; }
    Status initialize(AppHandle app, const Context&) override {
        // The exit is asked for while plugins initialize, before the app's setup.
        app.exit(5);
        return {};
    }
};

// run_return yields the plugin's code 5, and the setup callback never runs.
TEST(SARVO_CONTRACT_SUITE, APluginThatExitsInInitializeEndsTheAppBeforeSetup) {
    bool setup_ran = false;
    auto app = Builder()
                   .plugin(std::make_unique<ExitingPlugin>())
                   .setup([&](App&) -> Status {
                       setup_ran = true;
                       return {};
                   })
                   .build(testing::test_context());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->run_return(), 5);
    EXPECT_FALSE(setup_ran);
}

// Setup opens "main" and "timer" and queues three tasks: the first closes "main", the second
// closes "timer", the last window, and the third still runs afterwards, after which run_return
// gives 0.
TEST(SARVO_CONTRACT_SUITE, ClosingTheLastWindowEndsWithZeroAfterTheTasksAlreadyQueued) {
    std::vector<std::string> said;
    auto open = [](App& app, const char* label) {
        return WindowBuilder(app.handle(), label, testing::parse_url("about:blank")).build();
    };
    auto app =
        Builder()
            .setup([&](App& running) -> Status {
                for (const char* label : {"main", "timer"}) {
                    if (auto window = open(running, label); !window) {
                        return fail(window.error());
                    }
                }
                AppHandle handle = running.handle();
                (void)handle.run_on_main_thread([&, handle] {
                    (void)handle.get_window("main")->close();
                    // The test expects "main" still listed right after close() returns, since the
                    // close is reported later.
                    said.push_back(handle.get_window("main") ? "main still listed" : "main gone");
                });
                (void)handle.run_on_main_thread([&, handle] {
                    said.push_back("still running");
                    (void)handle.get_window("timer")->close();
                });
                (void)handle.run_on_main_thread([&] { said.push_back("after the last"); });
                return {};
            })
            .build(testing::test_context());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(app->run_return(), 0);
    EXPECT_EQ(said,
              (std::vector<std::string>{"main still listed", "still running", "after the last"}));
}

} // namespace
} // namespace sarvo
