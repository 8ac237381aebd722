// Applying sign-in returns on the headless backend: the main window, the duplicate marker, the
// pending handoff and its lock rules; the second-launch and deep-link entries; the handoff
// commands.

#include "brindlow/signin/auth_return.hpp"
#include "brindlow/signin/handoff_commands.hpp"
#include "brindlow/testing/signin_test_app.hpp"
#include "brindlow/testing/tcp_client.hpp"
#include "sarvo/url/url.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace brindlow {
namespace {

using sarvo::headless::Refusal;
using testing::count_of;
using testing::request_once;
using testing::SigninApp;
using testing::SigninAppOptions;
using testing::wait_until;

// The main window is sent to this page with the handoff's `next` appended percent-encoded, so
// "/reports" shows up as "%2Freports" and the default "/dashboard" as "%2Fdashboard"; the
// expectations build their URLs by appending that encoded path.
constexpr std::string_view k_bridge_page = "https://brindlow.example/auth/desktop-bridge?next=";

// Each test gets its own SigninApp, so the duplicate marker, the pending handoff and the log start
// empty; the helpers read that shared state through the same locks the code under test uses.
class ApplyAuthReturn : public ::testing::Test {
protected:
    // The result starts as a failure reading "not run", so if the lambda were never run the test
    // sees a failure rather than a default success; it is returned as soon as on_main returns,
    // which relies on on_main having run the lambda by then.
    sarvo::Status apply(AuthHandoff handoff) {
        sarvo::Status result = sarvo::fail("not run");
        m_app.on_main([&] { result = apply_desktop_auth_return(m_app.handle(), handoff); });
        return result;
    }
    // Dereferencing the lock guard copies the optional out, and the guard is dropped at the end of
    // the statement, so the caller holds no lock afterwards.
    std::optional<AuthHandoff> pending() { return *m_app.state().pending_handoff.lock(); }
    // The duplicate marker: the token last taken as applied, which a later return with the same
    // token is compared against.
    std::optional<std::string> marker() { return *m_app.state().last_auth_token.lock(); }
    // Yields an empty list when no main window was ever built; otherwise it yields every
    // navigation the headless driver recorded for the "main" label, in order.
    std::vector<std::string> navigations() {
        std::vector<std::string> hrefs;
        if (auto main = m_app.driver().window("main")) {
            for (const auto& url : main->navigations) {
                hrefs.push_back(url.href());
            }
        }
        return hrefs;
    }
    // The driver keeps closed windows in its list (a closed main is still found with `open`
    // false), so a count above one means a second main window was built, not just that one is
    // open.
    std::size_t main_windows_built() {
        std::size_t count = 0;
        for (const auto& window : m_app.driver().windows()) {
            if (window.label == "main") {
                ++count;
            }
        }
        return count;
    }

    SigninApp m_app;
};

// On a first application the main window is built with the bridge page as its initial URL, then
// navigated there, then shown, unminimized and focused in that order. The log carries `next` but
// never the token.
TEST_F(ApplyAuthReturn, OpensTheMainWindowAtTheBridgePageThenNavigatesAndFocusesIt) {
    ASSERT_TRUE(apply({"first-token", "/reports"}));
    auto main = m_app.driver().window("main");
    ASSERT_TRUE(main);
    const std::string page = std::string(k_bridge_page) + "%2Freports";
    EXPECT_EQ(main->initial_url.href(), page);
    EXPECT_EQ(navigations(), std::vector<std::string>{page});
    EXPECT_EQ(main->requests, (std::vector<std::string>{"show", "unminimize", "focus"}));
    EXPECT_EQ(pending(), (AuthHandoff{"first-token", "/reports"}));
    EXPECT_EQ(marker(), "first-token");
    EXPECT_NE(m_app.log_file().find("[INFO] [main] applying desktop auth return "
                                    "{\"next\":\"/reports\"}"),
              std::string::npos);
    m_app.expect_never_logged("first-token");
}

TEST_F(ApplyAuthReturn, AHandoffWhoseNextLeavesTheServiceLeadsToTheDefaultPath) {
    // However the record was made, the page that takes it never gets a `next` that a
    // navigation would resolve to another origin.
    ASSERT_TRUE(apply({"off-origin-token", "/\\evil.example"}));
    // The stored record holds the normalized path, not the raw one: a backslash after the leading
    // slash makes a URL parser read "/\evil.example" as a host, so the default path replaces it,
    // and the log shows only the normalized value.
    EXPECT_EQ(pending(), (AuthHandoff{"off-origin-token", "/dashboard"}));
    EXPECT_EQ(navigations(), std::vector<std::string>{std::string(k_bridge_page) + "%2Fdashboard"});
    EXPECT_EQ(m_app.log_file().find("evil.example"), std::string::npos);
}

// The second return with the same token changes nothing but focus. It adds no navigation and no
// window, the pending record keeps the first `next` "/a", the window gets a second
// show/unminimize/focus run, and the log line names the ignored `next` "/b".
TEST_F(ApplyAuthReturn, ARepeatedTokenOnlyFocusesTheMainWindow) {
    ASSERT_TRUE(apply({"same-token", "/a"}));
    ASSERT_TRUE(apply({"same-token", "/b"}));
    EXPECT_EQ(navigations().size(), 1U);
    EXPECT_EQ(main_windows_built(), 1U);
    EXPECT_EQ(pending(), (AuthHandoff{"same-token", "/a"}));
    auto main = m_app.driver().window("main");
    EXPECT_EQ(main->requests, (std::vector<std::string>{"show", "unminimize", "focus", "show",
                                                        "unminimize", "focus"}));
    EXPECT_NE(m_app.log_file().find("[INFO] [main] ignoring duplicate desktop auth return "
                                    "{\"next\":\"/b\"}"),
              std::string::npos);

    // With the main window closed (another window keeps the application running), a repeat
    // creates none.
    m_app.on_main([&] {
        auto timer = sarvo::WindowBuilder(m_app.handle(), "timer",
                                          *sarvo::url::parse("https://brindlow.example/t"))
                         .build();
        ASSERT_TRUE(timer) << timer.error();
    });
    // Closing main leaves its entry in the driver with `open` false. The repeat below must neither
    // reopen it nor build another one, so the count of main windows stays at one.
    ASSERT_TRUE(m_app.driver().close_window("main"));
    ASSERT_TRUE(apply({"same-token", "/c"}));
    EXPECT_FALSE(m_app.driver().window("main")->open);
    EXPECT_EQ(main_windows_built(), 1U);
    m_app.expect_never_logged("same-token");
}

// When navigation fails the marker is cleared to nullopt, so the same token is not a duplicate on
// retry. The pending record is still stored, and the window that was built gets no focus requests.
// Once navigation is allowed, the retry navigates once and is logged as a second application.
TEST_F(ApplyAuthReturn, AFailedNavigationLetsTheSameTokenBeAppliedAgain) {
    m_app.driver().refuse(Refusal::navigate, "navigation refused");
    auto failed = apply({"retry-token", "/x"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "navigation refused");
    EXPECT_EQ(marker(), std::nullopt);
    EXPECT_EQ(pending(), (AuthHandoff{"retry-token", "/x"}));
    EXPECT_TRUE(m_app.driver().window("main")->requests.empty()) << "not focused";

    m_app.driver().allow(Refusal::navigate);
    ASSERT_TRUE(apply({"retry-token", "/x"}));
    EXPECT_EQ(navigations(), std::vector<std::string>{std::string(k_bridge_page) + "%2Fx"});
    EXPECT_EQ(count_of(m_app.log_file(), "applying desktop auth return"), 2U);
    m_app.expect_never_logged("retry-token");
}

// The opposite of a navigation failure: when the window cannot be built, the marker keeps the
// token, so the retry is ignored as a repeat and still builds nothing.
TEST_F(ApplyAuthReturn, AFailedWindowCreationKeepsTheTokenAsApplied) {
    m_app.driver().refuse(Refusal::window_build, "no windows today");
    auto failed = apply({"build-token", "/x"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no windows today");
    EXPECT_EQ(marker(), "build-token");
    EXPECT_EQ(pending(), (AuthHandoff{"build-token", "/x"}));

    m_app.driver().allow(Refusal::window_build);
    ASSERT_TRUE(apply({"build-token", "/x"}));
    EXPECT_FALSE(m_app.driver().window("main")) << "ignored as a repeat, nothing created";
    EXPECT_EQ(count_of(m_app.log_file(), "ignoring duplicate desktop auth return"), 1U);
    m_app.expect_never_logged("build-token");
}

// The barrier of two holds both calls until both threads have reached it. In every round both
// calls report success, yet the navigations grow by exactly one, giving twenty "applying" and
// twenty "ignoring" lines over the twenty rounds and a single main window.
TEST_F(ApplyAuthReturn, OfTwoConcurrentApplicationsOfOneTokenExactlyOneGoesOn) {
    // One from the main thread, one from another thread (as a second launch runs), at once.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string token = "race-token-" + std::to_string(round);
        std::barrier start(2);
        sarvo::Status from_main = sarvo::fail("not run");
        sarvo::Status from_worker = sarvo::fail("not run");
        std::thread worker([&] {
            start.arrive_and_wait();
            from_worker = apply_desktop_auth_return(m_app.handle(), {token, "/worker"});
        });
        m_app.on_main([&] {
            start.arrive_and_wait();
            from_main = apply_desktop_auth_return(m_app.handle(), {token, "/main"});
        });
        // The worker must be joined before `from_worker` is read, since the lambda writes it by
        // reference.
        worker.join();
        EXPECT_TRUE(from_main) << from_main.error();
        EXPECT_TRUE(from_worker) << from_worker.error();
        ASSERT_TRUE(m_app.driver().sync());
        EXPECT_EQ(navigations().size(), static_cast<std::size_t>(round + 1));
    }
    const std::string log = m_app.log_file();
    EXPECT_EQ(count_of(log, "applying desktop auth return"), 20U);
    EXPECT_EQ(count_of(log, "ignoring duplicate desktop auth return"), 20U);
    EXPECT_EQ(main_windows_built(), 1U);
    // Every round's token starts with "race-token", so this one check covers all twenty.
    m_app.expect_never_logged("race-token");
}

// The order of steps shows through the poisoned locks. With the pending lock poisoned, the new
// token is already in the marker when storing fails, so the marker is written first. With the
// marker poisoned too, the call fails on reading it. Neither call logs any "auth return" line, so
// both failures come before the log line.
TEST_F(ApplyAuthReturn, PoisonedLocksAnswerTheirTexts) {
    m_app.state().pending_handoff.poison_for_test();
    auto stored = apply({"poison-token", "/x"});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "Failed to store auth handoff");
    EXPECT_EQ(marker(), "poison-token") << "the marker keeps the new token";
    EXPECT_FALSE(m_app.driver().window("main"));

    m_app.state().last_auth_token.poison_for_test();
    auto previous = apply({"other-token", "/x"});
    ASSERT_FALSE(previous);
    EXPECT_EQ(previous.error(), "Failed to access previous auth handoff");
    EXPECT_EQ(count_of(m_app.log_file(), "auth return"), 0U);
    m_app.expect_never_logged("poison-token");
}

// Neither the loopback bridge nor a return link needs a usable start URL: both still apply and log
// the normalized `next`. Only a direct application reports the start URL's error.
TEST(ApplyAuthReturnStartUrl, WithAnUnusableStartUrlNextIsStillTheNormalizedPath) {
    struct Case {
        std::string_view start_url;
        std::string_view error; // what applying a return answers
    };
    // Each case pairs an unusable start URL with the text the direct application answers. For
    // example, port 99999 is above the largest TCP port, 65535.
    const Case cases[] = {
        {"ftp://brindlow.example/login", "Desktop start URL must use http or https"},
        {"file:///srv/brindlow/login.html", "Desktop start URL must use http or https"},
        {"brindlow://auth/complete", "Desktop start URL must use http or https"},
        {"https://brindlow.example:99999/login", "invalid port number"},
        {"https://", "empty host"},
        {"not a url", "relative URL without a base"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_url);
        SigninApp app(SigninAppOptions{.start_url = std::string(c.start_url)});
        sarvo::Status started = sarvo::fail("not run");
        app.on_main([&] { started = start_auth_bridge(app.handle()); });
        ASSERT_TRUE(started) << started.error();

        // Through the loopback bridge.
        const std::uint16_t port = **app.state().bridge_port.lock();
        // The bridge accepts only the current state value, so it is read from shared state and put
        // into the request line along with a token and an encoded `next`.
        const std::string bridge_state = *app.state().bridge_state.lock();
        const auto answer = request_once(port, "GET /auth/complete?state=" + bridge_state +
                                                   "&ott=bridge-token&next=%2Fb HTTP/1.1\r\n");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n")) << *answer;
        // The loopback answer can arrive before the main thread has applied the return, so the
        // test waits for the main-thread log line instead of assuming it is already there.
        EXPECT_TRUE(wait_until([&] {
            return app.log_file().find(
                       "[INFO] [main] applying desktop auth return {\"next\":\"/b\"}") !=
                   std::string::npos;
        })) << app.log_file();
        EXPECT_NE(
            app.log_file().find("[INFO] [auth-bridge] auth bridge complete {\"next\":\"/b\"}"),
            std::string::npos);

        // Through a return link.
        app.on_main([&] {
            // The deep-link payload is a JSON array of URL strings. The checks just after this
            // call need no waiting, so the event is handled within on_main.
            handle_deep_link_event(
                app.handle(),
                sarvo::Event{"deep-link://new-url",
                             R"(["brindlow://auth/complete?ott=link-token&next=%2Fc"])"});
        });
        EXPECT_NE(
            app.log_file().find("[INFO] [main] applying desktop auth return {\"next\":\"/c\"}"),
            std::string::npos);
        EXPECT_EQ(*app.state().pending_handoff.lock(), (AuthHandoff{"link-token", "/c"}));

        // Applied directly: the start URL's error, marker and pending kept, and a `next` with a
        // host of its own refused as everywhere.
        sarvo::Status result;
        app.on_main([&] {
            // "/\x" also resolves to a host of its own, so the stored `next` becomes "/dashboard"
            // even though the call then fails on the start URL.
            result = apply_desktop_auth_return(app.handle(), {"direct-token", "/\\x"});
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // The marker and the pending record are both written before the start URL is checked; the
        // failure leaves them set and builds no main window.
        EXPECT_EQ(*app.state().last_auth_token.lock(), "direct-token");
        EXPECT_EQ(*app.state().pending_handoff.lock(), (AuthHandoff{"direct-token", "/dashboard"}));
        EXPECT_FALSE(app.driver().window("main"));
        for (std::string_view token : {"bridge-token", "link-token", "direct-token"}) {
            app.expect_never_logged(token);
        }
    }
}

TEST_F(ApplyAuthReturn, ASecondLaunchAppliesItsFirstReturnAndFocusesAnExistingMainWindow) {
    // Run where the single-instance listener runs it: on a thread that is not the main thread.
    auto second_launch = [&](std::vector<std::string> args) {
        // The second launch runs on its own thread and is joined, then the driver is synced before
        // anything is checked.
        std::thread listener(
            [&] { handle_second_launch(m_app.handle(), "brindlow", args, "/home/user"); });
        listener.join();
        ASSERT_TRUE(m_app.driver().sync());
    };
    second_launch({"/usr/bin/brindlow-desktop", "--flag"});
    // A launch whose arguments hold no return link builds no main window.
    EXPECT_FALSE(m_app.driver().window("main")) << "a launch without a return creates nothing";

    second_launch({"/usr/bin/brindlow-desktop", "other://auth/complete?ott=x",
                   "brindlow://auth/complete?ott=launch-1&next=%2Fone",
                   "brindlow://auth/complete?ott=launch-2&next=%2Ftwo"});
    EXPECT_EQ(pending(), (AuthHandoff{"launch-1", "/one"}));
    EXPECT_EQ(navigations(), std::vector<std::string>{std::string(k_bridge_page) + "%2Fone"});

    second_launch({"/usr/bin/brindlow-desktop"});
    auto main = m_app.driver().window("main");
    // Focused after the application, and once more by the launch without a return.
    EXPECT_EQ(std::count(main->requests.begin(), main->requests.end(), "focus"), 3);
    EXPECT_EQ(main_windows_built(), 1U);
    m_app.expect_never_logged("launch-1");
    m_app.expect_never_logged("launch-2");
}

// A deep-link event is all or nothing: a payload that is not a JSON array of URL strings, or has
// text after the array, applies none of its links. Inside an accepted array, links that are not
// brindlow returns are skipped, and each return is applied in order.
TEST_F(ApplyAuthReturn, ADeepLinkEventAppliesEveryAcceptedLinkOrNothing) {
    struct Case {
        std::string_view name;
        std::string_view payload;
        std::size_t applied;
        std::size_t duplicates;
        std::optional<AuthHandoff> pending;
    };
    const Case cases[] = {
        {"not JSON", "brindlow://auth/complete?ott=bad-1", 0, 0, std::nullopt},
        {"not an array", R"({"url":"brindlow://auth/complete?ott=bad-2"})", 0, 0, std::nullopt},
        {"a string alone", R"("brindlow://auth/complete?ott=bad-3")", 0, 0, std::nullopt},
        {"an element that is not a URL", R"(["brindlow://auth/complete?ott=bad-4","not a url"])", 0,
         0, std::nullopt},
        {"an element that is not a string", R"(["brindlow://auth/complete?ott=bad-5",7])", 0, 0,
         std::nullopt},
        {"trailing text", R"(["brindlow://auth/complete?ott=bad-6"] x)", 0, 0, std::nullopt},
        {"two tokens", R"([ "brindlow://auth/complete?ott=deep-1&next=%2Fa", "https://x.example/",
            "brindlow://auth/complete?ott=deep-2&next=%2Fb" ] )",
         2, 0, AuthHandoff{"deep-2", "/b"}},
        {"one token twice",
         R"(["brindlow://auth/complete?ott=deep-3","brindlow://auth/complete?ott=deep-3&next=%2Fz"])",
         1, 1, AuthHandoff{"deep-3", "/dashboard"}},
    };
    // These are running totals, because all cases share one application and its cumulative log.
    // The pending record also stays nullopt until the first case that applies anything.
    std::size_t applied = 0;
    std::size_t duplicates = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_app.on_main([&] {
            handle_deep_link_event(m_app.handle(),
                                   sarvo::Event{"deep-link://new-url", std::string(c.payload)});
        });
        applied += c.applied;
        duplicates += c.duplicates;
        EXPECT_EQ(count_of(m_app.log_file(), "applying desktop auth return"), applied);
        EXPECT_EQ(count_of(m_app.log_file(), "ignoring duplicate"), duplicates);
        if (c.pending) {
            EXPECT_EQ(pending(), c.pending);
        } else {
            EXPECT_EQ(pending(), std::nullopt);
        }
    }
    for (std::string_view token : {"bad-1", "bad-4", "deep-1", "deep-2", "deep-3"}) {
        m_app.expect_never_logged(token);
    }
}

// Runs the handoff commands on the main thread against the fixture's application state, for use
// alongside `apply`.
class HandoffCommands : public ApplyAuthReturn {
protected:
    sarvo::OrderedJson consume() {
        sarvo::OrderedJson answer;
        m_app.on_main([&] { answer = consume_auth_handoff(m_app.handle(), m_app.state()); });
        return answer;
    }
    sarvo::Status clear() {
        sarvo::Status result = sarvo::fail("not run");
        m_app.on_main([&] { result = clear_auth_handoff(m_app.handle(), m_app.state()); });
        return result;
    }
};

// After two applications only the later record is pending, because the earlier one is replaced.
// Taking it empties the slot, so the next consume is null. Of the four consumes the first and
// third log hasHandoff false, and only one logs "/projects".
TEST_F(HandoffCommands, ConsumeHandsAHandoffOutOnce) {
    EXPECT_EQ(consume(), nullptr);
    ASSERT_TRUE(apply({"older-token", "/old"}));
    ASSERT_TRUE(apply({"cmd-token", "/projects"}));
    // Compared in order: the record is token first, then next.
    EXPECT_EQ(consume(), (sarvo::OrderedJson{{"token", "cmd-token"}, {"next", "/projects"}}));
    EXPECT_EQ(consume(), nullptr);
    ASSERT_TRUE(apply({"later-token", "/later"}));
    EXPECT_EQ(consume(), (sarvo::OrderedJson{{"token", "later-token"}, {"next", "/later"}}));

    const std::string log = m_app.log_file();
    EXPECT_EQ(count_of(log, "[INFO] [main] ipc consume auth handoff "
                            "{\"hasHandoff\":false,\"next\":null}"),
              2U);
    EXPECT_EQ(count_of(log, "[INFO] [main] ipc consume auth handoff "
                            "{\"hasHandoff\":true,\"next\":\"/projects\"}"),
              1U);
    for (std::string_view token : {"older-token", "cmd-token", "later-token"}) {
        m_app.expect_never_logged(token);
    }
}

// Clearing with nothing pending still succeeds and logs hadHandoff false; after an application it
// logs true, and the record is gone.
TEST_F(HandoffCommands, ClearDropsTheHandoff) {
    ASSERT_TRUE(clear());
    ASSERT_TRUE(apply({"clear-token", "/x"}));
    ASSERT_TRUE(clear());
    EXPECT_EQ(consume(), nullptr);
    const std::string log = m_app.log_file();
    EXPECT_NE(log.find("[INFO] [main] ipc clear auth handoff {\"hadHandoff\":false}"),
              std::string::npos);
    EXPECT_NE(log.find("[INFO] [main] ipc clear auth handoff {\"hadHandoff\":true}"),
              std::string::npos);
    m_app.expect_never_logged("clear-token");
}

// With the pending lock poisoned, consume answers null while clear answers an error. Neither
// writes an "ipc " line, so the lock is taken before logging.
TEST_F(HandoffCommands, APoisonedHandoffLockIsNullForConsumeAndAnErrorForClear) {
    m_app.state().pending_handoff.poison_for_test();
    EXPECT_EQ(consume(), nullptr);
    auto cleared = clear();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "Failed to clear desktop auth handoff state");
    EXPECT_EQ(count_of(m_app.log_file(), "ipc "), 0U);
}

// Each refused page differs from the granted origin in one part: host, subdomain, scheme, port, or
// a local development address. The log is unchanged and the record untouched, so the ACL refuses
// the command before it runs.
TEST_F(HandoffCommands, PagesOutsideTheGrantedOriginsReachNoSignInCommand) {
    ASSERT_TRUE(apply({"guarded-token", "/inbox"}));
    ASSERT_TRUE(m_app.driver().sync());
    const std::string log_before = m_app.log_file();
    const std::string_view refused_pages[] = {
        "https://other.example/auth/desktop-bridge?next=%2Finbox",
        "https://app.brindlow.example/",
        "http://brindlow.example/auth/desktop-bridge",
        "https://brindlow.example:8443/auth/desktop-bridge",
        "http://localhost:3001/auth/desktop-bridge",
    };
    for (std::string_view page : refused_pages) {
        for (const char* command : {"consume_auth_handoff", "clear_auth_handoff",
                                    "get_auth_bridge_url", "get_auth_start_url"}) {
            SCOPED_TRACE(std::string(command) + " from " + std::string(page));
            const auto answer =
                m_app.driver().call("main", command, "{}", sarvo::url::parse(page).value());
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, sarvo::OrderedJson("Command " + std::string(command) +
                                                       " not allowed by ACL"));
        }
    }
    // Neither taken nor dropped, and no command wrote a line.
    EXPECT_EQ(pending(), (AuthHandoff{"guarded-token", "/inbox"}));
    EXPECT_EQ(m_app.log_file(), log_before);

    // The "www" host is granted, so the same command from there takes the record and empties the
    // slot.
    const auto taken = m_app.driver().call(
        "main", "consume_auth_handoff", "{}",
        sarvo::url::parse("https://www.brindlow.example/auth/desktop-bridge").value());
    EXPECT_TRUE(taken.ok);
    EXPECT_EQ(taken.value, (sarvo::OrderedJson{{"token", "guarded-token"}, {"next", "/inbox"}}));
    EXPECT_EQ(pending(), std::nullopt);
}

// The result is the start URL's origin plus "/auth/desktop-start", so a query and fragment on the
// start URL are dropped. The "ipc" line is always logged; the "resolved" line only on success, and
// it carries the URL.
TEST(AuthStartUrl, IsTheStartOriginsDesktopStartPage) {
    struct Case {
        std::string_view start_url;
        std::string_view expected; // the URL, or "error: " and the text
    };
    const Case cases[] = {
        {"https://brindlow.example/login?x=1#f", "https://brindlow.example/auth/desktop-start"},
        {"http://localhost:3000/login", "http://localhost:3000/auth/desktop-start"},
        {"ftp://brindlow.example/", "error: Desktop start URL must use http or https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_url);
        SigninApp app(SigninAppOptions{.start_url = std::string(c.start_url)});
        sarvo::Result<std::string> url = sarvo::fail("not run");
        app.on_main([&] { url = get_auth_start_url(app.handle(), app.state()); });
        EXPECT_EQ(url ? *url : "error: " + url.error(), c.expected);
        const std::string log = app.log_file();
        EXPECT_NE(log.find("[INFO] [main] ipc get auth start url\n"), std::string::npos);
        EXPECT_EQ(count_of(log, "resolved auth start url"), url ? 1U : 0U);
        if (url) {
            EXPECT_NE(log.find("resolved auth start url {\"authStartUrl\":\"" + *url + "\"}"),
                      std::string::npos);
        }
    }
}

// Nothing pending serializes as JSON null. Quotes and backslashes are escaped, the key order is
// token then next, no spaces are added, and non-ASCII UTF-8 bytes are written through as they are.
TEST(SerializeAuthHandoff, WritesTokenThenNextCompactly) {
    EXPECT_EQ(serialize_auth_handoff(std::nullopt), "null");
    EXPECT_EQ(serialize_auth_handoff(AuthHandoff{"t \"1\"\\", "/caf\xC3\xA9"}),
              "{\"token\":\"t \\\"1\\\"\\\\\",\"next\":\"/caf\xC3\xA9\"}");
}

} // namespace
} // namespace brindlow
