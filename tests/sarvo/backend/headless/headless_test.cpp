// The headless backend itself: what its windows record, the refusals a test can set, and the
// driver's calls acting as user and page.

#include "brindlow/testing/process.hpp"
#include "brindlow/testing/test_context.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"
#include "sarvo/plugins/single_instance.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace sarvo {
namespace {

using headless::Driver;
using headless::LoopThread;
using headless::Refusal;
using testing::parse_url;
using testing::test_context;

class Headless : public ::testing::Test {
protected:
    void SetUp() override {
        auto app = Builder()
                       .invoke_handler([](Invoke& call) {
                           // Any other command is declined by returning false, without resolving
                           // the call.
                           if (call.command() != "ping") {
                               return false;
                           }
                           call.resolve(Json("pong"));
                           return true;
                       })
                       .build(test_context());
        ASSERT_TRUE(app) << app.error();
        m_app.emplace(std::move(*app));
        // The driver and the loop are built from the app in the optional, so the app is emplaced
        // first.
        m_driver.emplace(*m_app);
        m_loop.emplace(*m_app);
        auto window = WindowBuilder(m_app->handle(), "main", parse_url("https://app.example/a"))
                          .title("Main")
                          .build();
        ASSERT_TRUE(window) << window.error();
        m_window = *window;
    }
    void TearDown() override {
        // Teardown runs in the reverse of the build order: the loop and the driver go before the
        // app they were built from.
        m_loop.reset();
        m_driver.reset();
        m_app.reset();
    }
    // Runs `request` on the loop thread, where the native answer comes back.
    Status on_main(const std::function<Status()>& request) {
        // This placeholder failure is returned only if the lambda never ran; run_on_loop's own
        // result is checked on the next line.
        Status result = fail("not run");
        // `result` is captured by reference and read right after, so the lambda is expected to
        // have run by the time run_on_loop returns.
        EXPECT_TRUE(m_driver->run_on_loop([&] { result = request(); }));
        return result;
    }

    std::optional<App> m_app;
    std::optional<Driver> m_driver;
    std::optional<LoopThread> m_loop;
    Window m_window;
};

// Each case refuses one kind of request, checks that it fails with exactly the given text, then
// allows it again and checks the same request succeeds; only the allowed attempts are recorded, so
// one navigation, one eval and four requests remain at the end.
TEST_F(Headless, EachRefusalFailsItsRequestWithTheGivenText) {
    struct Case {
        Refusal what;
        std::function<Status(const Window&)> request;
    };
    std::vector<Case> cases = {
        {Refusal::navigate, [](const Window& w) { return w.navigate(parse_url("https://b/")); }},
        {Refusal::eval, [](const Window& w) { return w.eval("x"); }},
        {Refusal::show, [](const Window& w) { return w.show(); }},
        {Refusal::unminimize, [](const Window& w) { return w.unminimize(); }},
        {Refusal::focus, [](const Window& w) { return w.set_focus(); }},
        {Refusal::set_inner_size,
         [](const Window& w) {
             return w.set_inner_size({1, 2});
         }},
    };
    for (const Case& c : cases) {
        // Failures are tagged with the Refusal's integer value.
        SCOPED_TRACE(static_cast<int>(c.what));
        m_driver->refuse(c.what, "refused on purpose");
        Status refused = on_main([&] { return c.request(m_window); });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "refused on purpose");
        m_driver->allow(c.what);
        EXPECT_TRUE(on_main([&] { return c.request(m_window); }));
    }
    auto record = m_driver->window("main");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->navigations.size(), 1U);
    EXPECT_EQ(record->evals, std::vector<std::string>{"x"});
    EXPECT_EQ(record->requests,
              (std::vector<std::string>{"show", "unminimize", "focus", "set_inner_size"}));
    // The size recorded is the {1, 2} sent by the last case.
    EXPECT_EQ(record->inner_size, (LogicalSize{1, 2}));
}

TEST_F(Headless, CallsComeFromTheWindowsCurrentPage) {
    auto answer = m_driver->call("main", "ping", "{}");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, OrderedJson("pong"));
    // After a navigation to a host the authority refuses, the same call is refused.
    ASSERT_TRUE(m_window.navigate(parse_url("https://evil.example/")));
    answer = m_driver->call("main", "ping", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, OrderedJson("Command ping not allowed by ACL"));
    // An explicit page URL overrides it.
    answer = m_driver->call("main", "ping", "{}", parse_url("https://app.example/"));
    EXPECT_TRUE(answer.ok);
}

// Every driver-side mistake is reported with the "headless driver:" prefix: an unknown window
// label, argument text that does not parse, closing an unknown window, and a second launch when no
// single-instance plugin is installed.
TEST_F(Headless, DriverMistakesAreReportedAsItsOwn) {
    auto no_window = m_driver->call("timer", "ping", "{}");
    EXPECT_FALSE(no_window.ok);
    EXPECT_EQ(no_window.value, OrderedJson("headless driver: no open window `timer`"));
    auto not_json = m_driver->call("main", "ping", "{oops");
    EXPECT_FALSE(not_json.ok);
    EXPECT_EQ(not_json.value, OrderedJson("headless driver: the arguments are not JSON: {oops"));
    EXPECT_FALSE(m_driver->close_window("timer"));
    EXPECT_FALSE(m_driver->second_launch({"/app"}, "/")) << "no single-instance plugin";
}

TEST_F(Headless, CloseRequestIsRecordedAndTheWindowReportsItselfClosed) {
    ASSERT_TRUE(
        WindowBuilder(m_app->handle(), "timer", parse_url("https://app.example/t")).build());
    ASSERT_TRUE(on_main([&] { return m_window.close(); }));
    // The window record is read only after sync succeeds, so the separately delivered close report
    // has been handled.
    ASSERT_TRUE(m_driver->sync()) << "the close is reported from a task of its own";
    auto record = m_driver->window("main");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->open);
    EXPECT_EQ(record->requests, std::vector<std::string>{"close"});
    EXPECT_FALSE(m_app->handle().get_window("main"));
    EXPECT_TRUE(m_driver->window("timer")->open);
    // Title and URL stay in the record after the window has closed.
    EXPECT_EQ(record->title, "Main");
    EXPECT_EQ(record->current_url().href(), "https://app.example/a");
}

// Builds its own app instead of using the fixture, since it needs a SingleInstance plugin; the
// callback must receive the arguments and working directory and run on the thread that called
// second_launch, not on the loop thread.
TEST(HeadlessSecondLaunch, DriverHandsArgumentsToTheCallbackOnTheCallingThread) {
    std::vector<std::string> got_args;
    std::string got_cwd;
    std::thread::id got_thread;
    auto callback = [&](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
        got_args = std::move(args);
        got_cwd = std::move(cwd);
        got_thread = std::this_thread::get_id();
        EXPECT_TRUE(app);
    };
    // Gives the plugin's socket a directory of its own for this test.
    testing::TempDir dir;
    plugins::SingleInstanceOptions options;
    options.socket_dir = dir.path();
    auto app = Builder()
                   .plugin(std::make_unique<plugins::SingleInstance>(callback, options))
                   .build(test_context());
    ASSERT_TRUE(app) << app.error();
    Driver driver(*app);
    LoopThread loop(*app);
    ASSERT_TRUE(driver.second_launch({"/app", "tester://x"}, "/work"));
    EXPECT_EQ(got_args, (std::vector<std::string>{"/app", "tester://x"}));
    EXPECT_EQ(got_cwd, "/work");
    EXPECT_EQ(got_thread, std::this_thread::get_id());
}

} // namespace
} // namespace sarvo
