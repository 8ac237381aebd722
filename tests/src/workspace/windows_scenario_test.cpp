// Scenario tests of the two windows and the window commands on the headless backend.

#include "brindlow/signin/auth_return.hpp"
#include "brindlow/testing/workspace_test_app.hpp"
#include "brindlow/workspace/app_urls.hpp"
#include "resources/page_bridge.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace brindlow {
namespace {

using sarvo::headless::Refusal;
using testing::rejected;
using testing::resolved;
using testing::ShellAppOptions;
using testing::WorkspaceApp;

// The request sequence recorded each time a window is brought forward.
const std::vector<std::string> k_focus_requests = {"show", "unminimize", "focus"};

// Each search resumes after the inserted text (at + to.size()), so a replacement that contains
// `from` is not scanned again. For example, replacing "X" with "XX" in "aXb" gives "aXXb", and the
// next search starts at index 3.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(Windows, MainAndTimerWindowsHaveTheirOwnSettings) {
    WorkspaceApp app;
    auto main = app.window("main");
    EXPECT_EQ(main.title, "Brindlow");
    EXPECT_EQ(main.initial_url.href(), "https://brindlow.example/login");
    EXPECT_EQ(main.inner_size, (sarvo::LogicalSize{1400, 920}));
    EXPECT_EQ(main.min_inner_size, (sarvo::LogicalSize{1080, 680}));
    EXPECT_FALSE(main.always_on_top);
    // A main window created at start-up is neither shown nor focused. The timer window below is
    // focused as soon as it opens.
    EXPECT_TRUE(main.requests.empty()) << "a new main window is neither shown nor focused";

    EXPECT_TRUE(resolved(app.call("main", "open_timer_window"), true));
    auto timer = app.window("timer");
    EXPECT_EQ(timer.title, "Brindlow Timer");
    EXPECT_EQ(timer.initial_url.href(), "https://brindlow.example/desktop/timer-window");
    EXPECT_EQ(timer.inner_size, (sarvo::LogicalSize{360, 380}));
    EXPECT_EQ(timer.min_inner_size, (sarvo::LogicalSize{260, 220}));
    EXPECT_TRUE(timer.always_on_top);
    EXPECT_EQ(timer.requests, k_focus_requests);

    // The second call finds the timer window and only brings it forward.
    EXPECT_TRUE(resolved(app.call("timer", "open_timer_window"), true));
    EXPECT_EQ(app.count_windows("timer"), 1);
    // The second open adds a second focus sequence, so the timer's requests now hold two full
    // sequences.
    std::vector<std::string> twice = k_focus_requests;
    twice.insert(twice.end(), k_focus_requests.begin(), k_focus_requests.end());
    EXPECT_EQ(app.window("timer").requests, twice);
}

// The setup asks for the main window with AlwaysOnTop::on, yet the record shows it is not on top.
// The flag does not apply to the window labelled "main".
TEST(Windows, MainWindowIsNeverOnTopWhateverTheFlag) {
    WorkspaceApp app({.setup = [](sarvo::App& built) -> sarvo::Status {
        auto main = create_window(built.handle(), "main", "Brindlow",
                                  "https://brindlow.example/login", AlwaysOnTop::on);
        if (!main) {
            return sarvo::fail(main.error());
        }
        return {};
    }});
    EXPECT_FALSE(app.window("main").always_on_top);
}

// Both errors come back as the underlying text: one from URL parsing, one from the duplicate
// label. The single remaining window shows that neither call built anything.
TEST(Windows, CreateWindowPassesUrlAndBuildErrorsOn) {
    WorkspaceApp app;
    auto bad_url = app.on_loop(
        [&] { return create_window(app.handle(), "timer", "t", "not a url", AlwaysOnTop::on); });
    ASSERT_FALSE(bad_url.has_value());
    EXPECT_EQ(bad_url.error(), "relative URL without a base");
    auto taken = app.on_loop([&] {
        return create_window(app.handle(), "main", "t", "https://brindlow.example/",
                             AlwaysOnTop::off);
    });
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), "a window with the label `main` already exists");
    EXPECT_EQ(app.driver().windows().size(), 1u);
}

TEST(Windows, PageBridgeScriptGetsTheSchemeWordAsAStringLiteral) {
    struct Case {
        std::string protocol;
        std::string literal_content;
    };
    const Case cases[] = {
        {"brindlow", "brindlow"},
        {"web+brindlow-1.0", "web+brindlow-1.0"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"x\ny\rz\tw", "x\\ny\\rz\\tw"},
        {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
        {"\u0085\u2028\u2029", "\\u0085\\u2028\\u2029"},
        {"caf\u00e9\u20ac", "caf\u00e9\u20ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        WorkspaceApp app({.protocol = c.protocol});
        const auto main = app.window("main");
        ASSERT_FALSE(main.init_scripts.empty());
        // The expected script is the bridge template with its protocol and platform placeholders
        // filled in. It must be the last init script of the main window.
        std::string expected = replace_all(std::string(page_bridge_script()),
                                           "__BRINDLOW_PROTOCOL__", c.literal_content);
        expected = replace_all(expected, "__BRINDLOW_PLATFORM__", "macos");
        EXPECT_EQ(main.init_scripts.back(), expected);
        EXPECT_NE(main.init_scripts.back().find("\"macos\""), std::string::npos);
        // Read back as a string literal, the content is the word itself.
        EXPECT_EQ(sarvo::Json::parse("\"" + c.literal_content + "\""), c.protocol);
    }
}

// The handoff is stored before the loop starts, so the first main window opens on the desktop
// bridge URL. That URL is built from the start URL and the handoff's return path.
TEST(Windows, PendingHandoffOpensTheMainWindowOnTheDesktopBridgePage) {
    const AuthHandoff handoff{"one-time", "/dashboard"};
    WorkspaceApp app({.before_loop = [&](sarvo::headless::Driver&, AppState& state) {
        *state.pending_handoff.lock() = handoff;
    }});
    auto expected = build_desktop_bridge_url(testing::k_start_url, "/dashboard");
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(app.window("main").initial_url.href(), *expected);
    EXPECT_EQ(*app.state().pending_handoff.lock(), handoff) << "read, not taken";
}

// The handoff lock is poisoned, yet the call succeeds. An already-open main window is returned
// without being focused or navigated.
TEST(Windows, EnsureMainWindowAnswersAnOpenWindowAsItIs) {
    WorkspaceApp app;
    app.state().pending_handoff.poison_for_test(); // not even looked at
    auto main = app.on_loop([&] { return ensure_main_window(app.handle()); });
    ASSERT_TRUE(main.has_value()) << main.error();
    EXPECT_EQ(main->label(), "main");
    const auto record = app.window("main");
    EXPECT_TRUE(record.requests.empty());
    EXPECT_TRUE(record.navigations.empty());
}

TEST(Windows, MainWindowIsCreatedFromAnotherThread) {
    // The second-launch callback runs on a thread of its own; the build is carried out by the loop.
    WorkspaceApp app({.setup = testing::open_keeper_window});
    // This call runs on the test thread, not through on_loop. The keeper window from the setup
    // keeps the application alive while no main window exists.
    auto main = ensure_main_window(app.handle());
    ASSERT_TRUE(main.has_value()) << main.error();
    focus_window(*main);
    app.driver().sync();
    EXPECT_EQ(app.window("main").initial_url.href(), "https://brindlow.example/login");
    EXPECT_EQ(app.window("main").requests, k_focus_requests);
    auto again = ensure_main_window(app.handle());
    ASSERT_TRUE(again.has_value());
    // A second call returns the same window and does not build another, so exactly one main window
    // exists.
    EXPECT_EQ(*again, *main);
    EXPECT_EQ(app.count_windows("main"), 1);
}

// While the handoff lock is poisoned, window creation, the home command and event dispatch all
// fail with the same text. No main window is created, and the lock stays poisoned afterwards.
TEST(Windows, PoisonedHandoffLockCreatesNoMainWindow) {
    WorkspaceApp app({.setup = testing::open_keeper_window,
                      .before_loop = [](sarvo::headless::Driver&, AppState& state) {
                          state.pending_handoff.poison_for_test();
                      }});
    const std::string text = "Failed to access desktop auth handoff state";
    auto main = app.on_loop([&] { return ensure_main_window(app.handle()); });
    ASSERT_FALSE(main.has_value());
    EXPECT_EQ(main.error(), text);
    auto home = app.on_loop([&] { return open_desktop_home(app.handle()); });
    ASSERT_FALSE(home.has_value());
    EXPECT_EQ(home.error(), text);
    auto event = app.on_loop([&] { return dispatch_window_event(app.handle(), "x"); });
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error(), text);
    // The menu's update item cannot answer the text, so it logs it.
    app.driver().click_menu("check-for-updates");
    app.driver().sync();
    EXPECT_EQ(
        testing::count_log_lines(app.log_lines(), "WARN", "main",
                                 "failed to dispatch native update check event "
                                 R"({"message":"Failed to access desktop auth handoff state"})"),
        1);
    EXPECT_EQ(app.count_windows("main"), 0);
    EXPECT_TRUE(app.state().pending_handoff.is_poisoned());
}

// Leading and trailing whitespace is trimmed and ".." is resolved. "?" and "#" are percent-encoded
// into the path rather than becoming a query or fragment. A path that does not start with a single
// "/", including "//host" and the empty string, falls back to the site root.
TEST(Windows, OpenWorkspacePathNavigatesToTheNormalisedPath) {
    struct Case {
        std::string path;
        std::string expected_url;
    };
    const Case cases[] = {
        {" \t/projects/7 ", "https://brindlow.example/projects/7"},
        {"/a/../b?c#d", "https://brindlow.example/b%3Fc%23d"},
        {"projects", "https://brindlow.example/"},
        {"//evil.example/x", "https://brindlow.example/"},
        {"", "https://brindlow.example/"},
    };
    WorkspaceApp app;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Only the requests added by this call are compared, so each call must add exactly one
        // focus sequence.
        auto before = app.window("main").requests.size();
        EXPECT_TRUE(resolved(
            app.call("main", "open_workspace_path", sarvo::Json{{"path", c.path}}.dump()), true));
        auto main = app.window("main");
        ASSERT_FALSE(main.navigations.empty());
        EXPECT_EQ(main.navigations.back().href(), c.expected_url);
        EXPECT_EQ(
            std::vector<std::string>(main.requests.begin() + static_cast<std::ptrdiff_t>(before),
                                     main.requests.end()),
            k_focus_requests);
    }
    // open_desktop_home ignores any path it is given and navigates to the root. All these calls
    // reuse the one main window.
    EXPECT_TRUE(resolved(app.call("main", "open_desktop_home", "{\"path\":\"/ignored\"}"), true));
    EXPECT_EQ(app.window("main").navigations.back().href(), "https://brindlow.example/");
    EXPECT_EQ(app.count_windows("main"), 1);
}

// A recreated main window first loads the login page and then navigates once to the requested
// path. Closed windows keep their records, so the counts grow to 2 and then 3.
TEST(Windows, ClosedWindowsAreCreatedAgain) {
    WorkspaceApp app;
    ASSERT_TRUE(resolved(app.call("main", "open_timer_window"), true));
    ASSERT_TRUE(app.driver().close_window("main"));

    EXPECT_TRUE(resolved(app.call("timer", "open_workspace_path", R"({"path":"/reports"})"), true));
    EXPECT_EQ(app.count_windows("main"), 2);
    auto main = app.window("main");
    EXPECT_TRUE(main.open);
    EXPECT_EQ(main.initial_url.href(), "https://brindlow.example/login");
    ASSERT_EQ(main.navigations.size(), 1u);
    EXPECT_EQ(main.navigations[0].href(), "https://brindlow.example/reports");
    EXPECT_EQ(main.requests, k_focus_requests);

    ASSERT_TRUE(app.driver().close_window("main"));
    EXPECT_TRUE(resolved(app.call("timer", "open_desktop_home"), true));
    EXPECT_EQ(app.count_windows("main"), 3);
    EXPECT_EQ(app.window("main").navigations.back().href(), "https://brindlow.example/");

    ASSERT_TRUE(app.driver().close_window("timer"));
    // Resizing a closed timer window resolves false and creates nothing. Only open_timer_window
    // brings the window back.
    EXPECT_TRUE(resolved(
        app.call("main", "set_timer_window_content_size", R"({"width":300,"height":300})"), false));
    EXPECT_EQ(app.count_windows("timer"), 1) << "no timer window is created for a size";
    EXPECT_TRUE(resolved(app.call("main", "open_timer_window"), true));
    EXPECT_EQ(app.count_windows("timer"), 2);
    EXPECT_EQ(app.window("timer").initial_url.href(),
              "https://brindlow.example/desktop/timer-window");
}

// Each size is rounded first and then clamped to 260–560 by 220–900. For example, 259.4 rounds to
// 259 and is raised to 260; 560.5 rounds to 561 and is cut to 560; 300.5 becomes 301. A width of
// -1e300 ends at the minimum and 1e300 at the maximum.
TEST(Windows, TimerContentSizeIsRoundedThenClamped) {
    struct Case {
        double width;
        double height;
        sarvo::LogicalSize expected;
    };
    const Case cases[] = {
        {100, 1000, {260, 900}},    {300.5, 400.4, {301, 400}}, {259.5, 219.5, {260, 220}},
        {259.4, 219.4, {260, 220}}, {560.4, 900.4, {560, 900}}, {560.5, 900.5, {560, 900}},
        {-0.5, -1e300, {260, 220}}, {1e300, 1e300, {560, 900}}, {420, 640, {420, 640}},
    };
    WorkspaceApp app;
    // With no timer window the call resolves false and does not create one.
    EXPECT_TRUE(resolved(
        app.call("main", "set_timer_window_content_size", R"({"width":300,"height":300})"), false));
    EXPECT_EQ(app.count_windows("timer"), 0);
    ASSERT_TRUE(resolved(app.call("main", "open_timer_window"), true));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const sarvo::Json args{{"width", c.width}, {"height", c.height}};
        EXPECT_TRUE(
            resolved(app.call("timer", "set_timer_window_content_size", args.dump()), true));
        auto timer = app.window("timer");
        ASSERT_FALSE(timer.size_requests.empty());
        EXPECT_EQ(timer.size_requests.back(), c.expected);
    }
}

// Each refusal rejects the command with the driver's text, and what would follow it does not
// happen. A failed navigation leaves no focus, and a refused build leaves no timer window.
TEST(Windows, ShellRefusalsArePassedOnAndStopWhatFollows) {
    WorkspaceApp app;
    app.driver().refuse(Refusal::navigate, "navigation refused");
    EXPECT_TRUE(rejected(app.call("main", "open_workspace_path", R"({"path":"/x"})"),
                         "navigation refused"));
    EXPECT_TRUE(rejected(app.call("main", "open_desktop_home"), "navigation refused"));
    EXPECT_TRUE(app.window("main").requests.empty()) << "no focus after a failed navigation";
    app.driver().allow(Refusal::navigate);

    app.driver().refuse(Refusal::window_build, "build refused");
    EXPECT_TRUE(rejected(app.call("main", "open_timer_window"), "build refused"));
    EXPECT_EQ(app.count_windows("timer"), 0);
    app.driver().allow(Refusal::window_build);

    ASSERT_TRUE(resolved(app.call("main", "open_timer_window"), true));
    app.driver().refuse(Refusal::set_inner_size, "resize refused");
    EXPECT_TRUE(rejected(
        app.call("timer", "set_timer_window_content_size", R"({"width":300,"height":300})"),
        "resize refused"));
    app.driver().allow(Refusal::set_inner_size);

    // A refused show or unminimize does not stop the requests after it.
    app.driver().refuse(Refusal::show, "show refused");
    app.driver().refuse(Refusal::unminimize, "unminimize refused");
    EXPECT_TRUE(resolved(app.call("main", "open_workspace_path", R"({"path":"/y"})"), true));
    // Refused show and unminimize requests are not recorded. The focus after them still runs, and
    // the command still resolves true.
    EXPECT_EQ(app.window("main").requests, std::vector<std::string>{"focus"});
}

// A start URL with a scheme other than http or https, an empty one, or one with an out-of-range
// port makes every window command fail with the same text.
TEST(Windows, UnusableStartUrlOpensNothing) {
    struct Case {
        std::string start_url;
        std::string text;
    };
    const Case cases[] = {
        {"ftp://brindlow.example/", "Desktop start URL must use http or https"},
        {"", "relative URL without a base"},
        {"https://brindlow.example:99999/", "invalid port number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_url);
        WorkspaceApp app({.start_url = c.start_url, .setup = testing::open_keeper_window});
        const sarvo::AppHandle handle = app.handle();
        auto timer = app.on_loop([&] { return open_timer_window(handle); });
        auto workspace = app.on_loop([&] { return open_workspace_path(handle, "/x"); });
        auto home = app.on_loop([&] { return open_desktop_home(handle); });
        for (const auto* result : {&timer, &workspace, &home}) {
            ASSERT_FALSE(result->has_value());
            EXPECT_EQ(result->error(), c.text);
        }
        // The keeper window from the setup is the only window, so no failed command built
        // anything.
        EXPECT_EQ(app.driver().windows().size(), 1u) << "only the keeper window";
    }
}

} // namespace
} // namespace brindlow
