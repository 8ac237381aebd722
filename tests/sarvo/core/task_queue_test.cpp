// The main-thread task queue on its own: what wakes the loop, and that a task is dropped outside
// the queue's lock on every road (the backend contract suite covers the rest through both
// backends' loops).

#include "task_queue.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sarvo {
namespace {

// The callback counts wakes. Each accepted post wakes once (2), and the first exit wakes a third
// time; the losing exit and the refused post add none. After the exit request the two tasks stay
// queued, but run_next does not run them. exit_before_run empties the queue and answers the
// winning code 3.
TEST(TaskQueue, WakesAfterEachTakenTaskAndTheWinningExitOnly) {
    int wakes = 0;
    TaskQueue queue([&] { ++wakes; });
    EXPECT_TRUE(queue.post([] {}));
    EXPECT_TRUE(queue.post([] {}));
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(queue.exit(3));
    EXPECT_FALSE(queue.exit(4)) << "the first request wins";
    EXPECT_EQ(wakes, 3);
    EXPECT_FALSE(queue.post([] {}));
    EXPECT_EQ(wakes, 3) << "a refused task wakes nobody";
    EXPECT_EQ(queue.exit_code(), 3);
    EXPECT_FALSE(queue.run_next()) << "nothing runs after the exit request";
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.exit_before_run(), 3);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(TaskQueue, RunsInOrderAndGoesOnAfterATaskThatThrows) {
    // A null wake callback is accepted when nothing needs waking.
    TaskQueue queue(nullptr);
    std::vector<std::string> order;
    ASSERT_TRUE(queue.post([&] { order.push_back("first"); }));
    ASSERT_TRUE(queue.post([] { throw std::runtime_error("broken task"); }));
    ASSERT_TRUE(queue.post([&] { order.push_back("third"); }));
    EXPECT_TRUE(queue.has_work());
    // Capture starts before the tasks run, so the report of the throwing task lands in the
    // captured text.
    testing::internal::CaptureStderr();
    while (queue.run_next()) {
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    EXPECT_NE(err.find("a main-thread task failed: broken task"), std::string::npos) << err;
    EXPECT_FALSE(queue.has_work());
}

// Posts to the queue from its destructor, as a task that owns a waiter may: dropping it under
// the queue's lock would deadlock here.
struct PostsWhenDropped {
    PostsWhenDropped(TaskQueue& queue, std::optional<bool>& posted)
        : m_queue(queue), m_posted(posted) {}
    PostsWhenDropped(const PostsWhenDropped&) = delete;
    PostsWhenDropped& operator=(const PostsWhenDropped&) = delete;
    // The optional stays empty until this runs, so a value proves the task was destroyed, and the
    // value is what post answered at that moment.
    ~PostsWhenDropped() {
        m_posted = m_queue.post([] {});
    }
    TaskQueue& m_queue;
    std::optional<bool>& m_posted;
};

// Once this returns, the lambda holds the only shared_ptr, so the witness dies exactly when the
// queue destroys the last copy of the task.
std::function<void()> posting_task(TaskQueue& queue, std::optional<bool>& posted) {
    auto witness = std::make_shared<PostsWhenDropped>(queue, posted);
    return [witness] {};
}

TEST(TaskQueue, DropsTasksOutsideItsLock) {
    struct Case {
        const char* name;
        std::function<void(TaskQueue&, std::optional<bool>&)> drop;
        bool posted_after; // what the destructor's own post answers
    };
    // Each case destroys the task by a different route. Only after a plain run does the queue
    // still accept posts, so only that case expects true.
    const Case cases[] = {
        {"run",
         [](TaskQueue& q, std::optional<bool>& p) {
             ASSERT_TRUE(q.post(posting_task(q, p)));
             EXPECT_TRUE(q.run_next());
         },
         true},
        {"refused post",
         [](TaskQueue& q, std::optional<bool>& p) {
             q.refuse();
             EXPECT_FALSE(q.post(posting_task(q, p)));
         },
         false},
        {"refuse",
         [](TaskQueue& q, std::optional<bool>& p) {
             ASSERT_TRUE(q.post(posting_task(q, p)));
             q.refuse();
         },
         false},
        {"exit before run",
         [](TaskQueue& q, std::optional<bool>& p) {
             ASSERT_TRUE(q.post(posting_task(q, p)));
             ASSERT_TRUE(q.exit(5));
             EXPECT_EQ(q.exit_before_run(), 5);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TaskQueue queue(nullptr);
        std::optional<bool> posted;
        c.drop(queue, posted);
        ASSERT_TRUE(posted.has_value()) << "the task was dropped";
        EXPECT_EQ(*posted, c.posted_after);
    }
    // A task still queued when the queue itself is destroyed must be dropped as well, and by then
    // the queue refuses the destructor's post.
    std::optional<bool> posted;
    {
        TaskQueue queue(nullptr);
        ASSERT_TRUE(queue.post(posting_task(queue, posted)));
    }
    EXPECT_EQ(posted, false) << "dropped by the queue's destructor";
}

} // namespace
} // namespace sarvo
