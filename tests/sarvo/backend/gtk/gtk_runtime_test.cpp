// The GTK runtime itself, under its own Xvfb display: the main loop, tasks posted from other
// threads, the exit code, window closes. The page channel and window requests are covered by
// the end-to-end tests in tests/e2e.

#include "sarvo/core/runtime.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sarvo {
namespace {

// Starts Xvfb on a display number it picks itself, for the whole test program.
class XvfbEnvironment : public ::testing::Environment {
public:
    // Forks a child that execs Xvfb with -displayfd, so the server picks a free display itself and
    // writes its number, ended by a newline, to the pipe's write end. The parent reads that number
    // and exports it for every test in the program.
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1024x768x24", static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit ends the forked copy without running the test
            // program's exit handlers, and the parent then reads end of file.
            _exit(127);
        }
        // The parent must drop its own write end. Otherwise the pipe keeps a writer, and the read
        // below would block forever if Xvfb dies without writing, instead of returning end of
        // file.
        close(fds[1]);
        std::string number;
        char c = 0;
        // Reads byte by byte up to the newline, so a reply of "99\n" leaves number as "99" and
        // DISPLAY becomes ":99". End of file before any digit leaves it empty.
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // Forces GDK onto the X11 display just set, even when the host session offers another
        // backend.
        setenv("GDK_BACKEND", "x11", 1);
    }
    void TearDown() override {
        // m_pid stays -1 when fork failed, and the child never gets here because it either execs
        // or exits. waitpid reaps the server so no zombie is left.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// Registering at static initialisation puts the environment in place before any test runs. Google
// Test takes ownership of the pointer and calls SetUp before the first test.
const auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Records every event the runtime delivers, in arrival order. The on_closed hook runs after the
// label is recorded, so inside the hook closed already holds that label.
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

WindowSpec blank_window(std::string label) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.url = url::parse("about:blank").value();
    spec.title = "runtime test";
    return spec;
}

// Expects run to call ready before any queued task, then to run tasks in posting order, whether
// they were posted before run or from ready. exit(7) from a task makes run return 7.
TEST(GtkRuntime, ReadyComesFirstAndRunReturnsTheExitCode) {
    RecordingEvents events;
    Context context;
    auto runtime = create_runtime(events, context);
    std::vector<std::string> order;
    ASSERT_TRUE(runtime->post([&] { order.push_back("posted before run"); }));
    const int code = runtime->run([&] {
        order.push_back("ready");
        EXPECT_TRUE(runtime->post([&] {
            order.push_back("posted from ready");
            runtime->exit(7);
        }));
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "posted before run", "posted from ready"}));
    // The loop has ended: no task is taken any more, and none runs.
    bool ran = false;
    EXPECT_FALSE(runtime->post([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

// Four threads each post 250 tasks, 1000 in all. Every task runs on the main thread, and the one
// that brings done to 1000 calls exit(0), so the loop ends only after every post has been taken.
TEST(GtkRuntime, TasksFromOtherThreadsRunOnTheMainThread) {
    RecordingEvents events;
    Context context;
    auto runtime = create_runtime(events, context);
    constexpr int k_threads = 4;
    constexpr int k_tasks = 250;
    int done = 0;
    std::atomic<int> off_main{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    const int code = runtime->run([&] {
        for (int t = 0; t < k_threads; ++t) {
            threads.emplace_back([&] {
                // A worker must not be reported as the main thread. A wrong answer here or inside
                // a task bumps off_main, which must end at zero.
                if (runtime->is_main_thread()) {
                    ++off_main;
                }
                for (int i = 0; i < k_tasks; ++i) {
                    const bool taken = runtime->post([&] {
                        if (!runtime->is_main_thread()) {
                            ++off_main;
                        }
                        // Only the main thread touches `done`, so no lock is needed.
                        if (++done == k_threads * k_tasks) {
                            runtime->exit(0);
                        }
                    });
                    // A refused post would leave done short of 1000, and the loop would then never
                    // exit, so refused must stay zero.
                    if (!taken) {
                        ++refused;
                    }
                }
            });
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(done, k_threads * k_tasks);
    EXPECT_EQ(off_main.load(), 0);
    EXPECT_EQ(refused.load(), 0);
}

// create_window needs the running loop. Before run it fails with exactly this error text.
TEST(GtkRuntime, NoWindowBeforeTheLoopRuns) {
    RecordingEvents events;
    Context context;
    auto runtime = create_runtime(events, context);
    auto window = runtime->create_window(blank_window("early"));
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error(), "the event loop is not running");
}

// Expects close() to return at once and the closed report to follow later from the loop. Inside
// the first window's report its further requests fail, and closing the second window from there
// produces the second report, whose branch ends the loop.
TEST(GtkRuntime, ClosingAWindowReportsItOnceAndLaterRequestsFail) {
    RecordingEvents events;
    Context context;
    auto runtime = create_runtime(events, context);
    std::unique_ptr<NativeWindow> first;
    std::unique_ptr<NativeWindow> second;
    events.on_closed = [&](const std::string& label) {
        if (label == "first") {
            // The report comes after the request returned; the window is closed by now.
            const Status again = first->close();
            ASSERT_FALSE(again.has_value());
            EXPECT_EQ(again.error(), "the window `first` is closed");
            EXPECT_FALSE(first->eval("1").has_value());
            EXPECT_FALSE(first->set_inner_size({100, 100}).has_value());
            EXPECT_TRUE(second->close().has_value());
        } else {
            runtime->exit(0);
        }
    };
    const int code = runtime->run([&] {
        auto built = runtime->create_window(blank_window("first"));
        ASSERT_TRUE(built.has_value()) << built.error();
        first = std::move(*built);
        built = runtime->create_window(blank_window("second"));
        ASSERT_TRUE(built.has_value()) << built.error();
        second = std::move(*built);
        EXPECT_TRUE(first->set_inner_size({320, 240}).has_value());
        // A zero width is refused, while 320 by 240 is accepted.
        EXPECT_FALSE(first->set_inner_size({0, 240}).has_value());
        EXPECT_TRUE(first->close().has_value());
        EXPECT_TRUE(events.closed.empty());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(events.closed, (std::vector<std::string>{"first", "second"}));
    // Dropping the windows after the loop has ended reports nothing more.
    first.reset();
    second.reset();
    EXPECT_EQ(events.closed.size(), 2u);
}

// Expects a window destroyed while still open to close without on_window_closed. The exit is
// posted, so run returns 3 only after the drop.
TEST(GtkRuntime, DroppingAnOpenWindowClosesItWithoutAReport) {
    RecordingEvents events;
    Context context;
    auto runtime = create_runtime(events, context);
    const int code = runtime->run([&] {
        auto built = runtime->create_window(blank_window("dropped"));
        ASSERT_TRUE(built.has_value()) << built.error();
        EXPECT_TRUE(runtime->set_menu(Menu{{{"File", true, {TextItem{"x", "X"}}}}}).has_value());
        built->reset();
        EXPECT_TRUE(runtime->post([&] { runtime->exit(3); }));
    });
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(events.closed.empty());
}

} // namespace
} // namespace sarvo
