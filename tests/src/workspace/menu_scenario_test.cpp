// Scenario tests of the native menu and its events on the headless backend.

#include "brindlow/testing/workspace_test_app.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace brindlow {
namespace {

using sarvo::PredefinedItem;
using sarvo::headless::Refusal;
using testing::count_log_lines;
using testing::ShellAppOptions;
using testing::WorkspaceApp;

// The exact script that the check-for-updates item evaluates on the main page. The tests compare
// evaluations against it character for character, so the event name and its quoting must match
// what the menu handler builds.
constexpr std::string_view k_update_script =
    R"(window.dispatchEvent(new CustomEvent("brindlow:desktop-check-for-updates"));)";
// Bringing a window forward is recorded as these three requests in this order.
const std::vector<std::string> k_focus_requests = {"show", "unminimize", "focus"};

// Installs the menu before opening the main window. A refused menu is returned as the setup's
// failure, and no window is opened.
sarvo::Status open_main_and_menu(sarvo::App& app) {
    if (auto menu = build_menu(app.handle()); !menu) {
        return menu;
    }
    return testing::open_main_window(app);
}

// Checks the whole menu tree in one comparison, so any added, missing or reordered item fails. It
// also checks that the menu was set exactly once.
TEST(Menu, InstallsTheThreeSubmenusWithExactlyTheirItems) {
    WorkspaceApp app({.setup = open_main_and_menu});
    using P = PredefinedItem;
    const sarvo::Menu expected{{
        {"Brindlow",
         true,
         {P::about, P::separator, sarvo::TextItem{"check-for-updates", "Check for Updates\u2026"},
          sarvo::TextItem{"open-diagnostic-log", "Open Diagnostic Log"}, P::separator, P::services,
          P::separator, P::hide, P::hide_others, P::show_all, P::separator, P::quit}},
        {"Edit", true, {P::undo, P::redo, P::separator, P::cut, P::copy, P::paste, P::select_all}},
        {"Window", true, {P::minimize, P::separator, P::close_window}},
    }};
    EXPECT_EQ(app.driver().menu(), expected);
    EXPECT_EQ(app.driver().menus_set().size(), 1u);
    // The check-for-updates title is 17 ASCII characters plus the ellipsis U+2026, which takes 3
    // bytes in UTF-8, so its size is 20.
    EXPECT_EQ(std::get<sarvo::TextItem>(expected.submenus[0].items[2]).title.size(), 20u);
}

// A refused menu install comes back from build_menu as an error carrying the driver's own text,
// and no menu is recorded.
TEST(Menu, RefusedInstallIsTheBuildError) {
    WorkspaceApp app;
    app.driver().refuse(Refusal::set_menu, "menu refused");
    auto built = app.on_loop([&] { return build_menu(app.handle()); });
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "menu refused");
    EXPECT_FALSE(app.driver().menu().has_value());
}

TEST(Menu, CheckForUpdatesDispatchesTheEventOnTheMainPage) {
    WorkspaceApp app;
    app.driver().click_menu("check-for-updates");
    // sync lets the work queued by the click finish before the window record is read.
    app.driver().sync();
    auto main = app.window("main");
    EXPECT_EQ(main.evals, std::vector<std::string>{std::string(k_update_script)});
    EXPECT_EQ(main.requests, k_focus_requests);
    EXPECT_EQ(count_log_lines(app.log_lines(), "INFO", "main", "native menu check for updates"), 1);
}

// Closing the main window keeps its record. count_windows therefore counts the closed window and
// the one the menu item recreates, which gives 2.
TEST(Menu, CheckForUpdatesRecreatesAClosedMainWindow) {
    WorkspaceApp app;
    ASSERT_TRUE(testing::resolved(app.call("main", "open_timer_window"), true));
    ASSERT_TRUE(app.driver().close_window("main"));
    app.driver().click_menu("check-for-updates");
    app.driver().sync();
    EXPECT_EQ(app.count_windows("main"), 2);
    auto main = app.window("main");
    EXPECT_TRUE(main.open);
    EXPECT_EQ(main.initial_url.href(), "https://brindlow.example/login");
    EXPECT_EQ(main.evals, std::vector<std::string>{std::string(k_update_script)});
    EXPECT_EQ(main.requests, k_focus_requests);
}

// The INFO line is written before the evaluation is tried. The refusal becomes a WARN line with
// the message as JSON.
TEST(Menu, FailuresBecomeWarnLines) {
    WorkspaceApp app;
    app.driver().refuse(Refusal::eval, "eval refused");
    app.driver().click_menu("check-for-updates");
    app.driver().sync();
    auto lines = app.log_lines();
    EXPECT_EQ(count_log_lines(lines, "INFO", "main", "native menu check for updates"), 1);
    EXPECT_EQ(count_log_lines(
                  lines, "WARN", "main",
                  R"(failed to dispatch native update check event {"message":"eval refused"})"),
              1);
    // Focus follows only a successful evaluation, so a refused one leaves the request list empty.
    EXPECT_TRUE(app.window("main").requests.empty()) << "no focus after a refused evaluation";
}

// Without a log file there is no diagnostic log path, so the failure is written to standard error
// rather than to a log.
TEST(Menu, OpenDiagnosticLogWithoutLogPathWarnsOnTheConsole) {
    WorkspaceApp app({.log_file = false});
    testing::ConsoleCapture console;
    app.driver().click_menu("open-diagnostic-log");
    app.driver().sync();
    // Gives the console back before reading, so that a failed expectation below is printed to the
    // real console.
    console.restore();
    const std::string err = console.err();
    EXPECT_NE(
        err.find(
            R"( [WARN] [main] failed to open diagnostic log from native menu {"message":"Diagnostic log path is unavailable"})"),
        std::string::npos)
        << err;
}

TEST(Menu, OtherIdsDoNothing) {
    WorkspaceApp app;
    // The ids are near misses of the real ones: a suffix, a changed case, a singular, a trailing
    // space, another item's id and the empty string. Only exact ids are acted on.
    for (const char* id : {"check-for-updates-now", "Check-for-updates", "check-for-update",
                           "open-diagnostic-log ", "about", ""}) {
        SCOPED_TRACE(id);
        app.driver().click_menu(id);
    }
    app.driver().sync();
    EXPECT_TRUE(app.window("main").evals.empty());
    EXPECT_TRUE(app.log_lines().empty());
}

TEST(Menu, EventNameIsWrittenAsAJsonString) {
    WorkspaceApp app;
    auto sent = app.on_loop([&] { return dispatch_window_event(app.handle(), "a\"b\\c\n"); });
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(app.window("main").evals,
              std::vector<std::string>{R"(window.dispatchEvent(new CustomEvent("a\"b\\c\n"));)"});
}

} // namespace
} // namespace brindlow
