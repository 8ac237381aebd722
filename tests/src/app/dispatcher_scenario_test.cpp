// Scenario tests of the command dispatcher and the general commands on the headless backend.

#include "brindlow/testing/wait.hpp"
#include "brindlow/testing/workspace_test_app.hpp"
#include "brindlow/workspace/general_commands.hpp"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace brindlow {
namespace {

using testing::count_log_lines;
using testing::rejected;
using testing::resolved;
using testing::ShellAppOptions;
using testing::WorkspaceApp;

// Each name differs from a table entry only by case, a trailing space, hyphens or a shorter form.
// Each one misses the table, and the refusal carries the shell's "not found" text.
TEST(Dispatcher, NamesThatAreNoCommandAreLeftToTheShell) {
    WorkspaceApp app;
    for (const char* name : {"Get_App_Version", "get_app_version ", "get-app-version", "version"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(
            rejected(app.call("main", name), "Command " + std::string(name) + " not found"));
    }
}

TEST(Dispatcher, RefusedPagesReachNoCommand) {
    WorkspaceApp app;
    // Calls made from this page's URL are checked against the ACL. A real command and an unknown
    // name both get "not allowed by ACL", so that check comes before the name lookup; otherwise
    // the unknown name would report "not found".
    const auto evil = testing::parse_url("https://evil.example/");
    for (std::string_view name : {"open_desktop_home", "no_such_command"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(rejected(app.driver().call("main", std::string(name), "{}", evil),
                             "Command " + std::string(name) + " not allowed by ACL"));
    }
    // No navigation shows that open_desktop_home's body never ran.
    EXPECT_TRUE(app.window("main").navigations.empty());
}

TEST(Dispatcher, VersionAndPackagingAnswerWhateverTheArguments) {
    WorkspaceApp app;
    EXPECT_TRUE(resolved(app.call("main", "get_app_version"), "0.1.24"));
    // The same value comes back from a direct call on the loop thread as through IPC.
    EXPECT_EQ(app.on_loop([&] { return get_app_version(app.handle()); }), "0.1.24");
    // Objects, arrays, a string, null and, below, a bytes payload all resolve to true, so
    // is_packaged reads no argument.
    for (const char* args : {"{}", R"({"app":1,"state":"x"})", "[1,2]", "\"text\"", "null"}) {
        SCOPED_TRACE(args);
        EXPECT_TRUE(resolved(app.call("main", "is_packaged", args), true));
    }
    EXPECT_TRUE(resolved(app.driver().call_bytes("main", "is_packaged", {1, 2, 3}), true));
    EXPECT_TRUE(app.log_lines().empty());
}

TEST(Dispatcher, ArgumentsAreReadInOrderWithTheReadersTexts) {
    WorkspaceApp app;
    // The timer window is opened first so the calls below have a "timer" window to come from.
    ASSERT_TRUE(resolved(app.call("main", "open_timer_window"), true));
    struct Case {
        std::string command;
        std::string args;
        std::string text_start;
    };
    const std::string size = "set_timer_window_content_size";
    // Together the cases show the reading order: with width "300" and height 300 the error names
    // width, and with only a bad height it still names the missing width. Width is therefore read
    // before height, and the first failure is the one reported. An array payload counts as a
    // missing key.
    const Case cases[] = {
        {"open_external", "{}",
         "invalid args `url` for command `open_external`: command open_external missing required "
         "key url"},
        {"open_external", R"({"url":7})",
         "invalid args `url` for command `open_external`: invalid type: number"},
        {"open_workspace_path", R"({"path":null})",
         "invalid args `path` for command `open_workspace_path`: invalid type: null"},
        {"open_workspace_path", R"(["/x"])",
         "invalid args `path` for command `open_workspace_path`: command open_workspace_path "
         "missing required key path"},
        {size, R"({"width":"300","height":300})",
         "invalid args `width` for command `" + size + "`: invalid type: string"},
        {size, R"({"height":"bad"})",
         "invalid args `width` for command `" + size + "`: command " + size +
             " missing required key width"},
        {size, R"({"width":300,"height":null})",
         "invalid args `height` for command `" + size + "`: invalid type: null"},
        {"log_message", R"({"level":"INFO","scope":"page"})",
         "invalid args `message` for command `log_message`: command log_message missing required "
         "key message"},
        {"log_message", R"({"level":1,"scope":"page","message":"m"})",
         "invalid args `level` for command `log_message`: invalid type: number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        auto answer = app.call("timer", c.command, c.args);
        ASSERT_FALSE(answer.ok) << answer.value.dump();
        ASSERT_TRUE(answer.value.is_string());
        // Only the start is fixed; the reader's text may continue after it.
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.text_start)) << answer.value;
    }
    // A bytes payload fails at the first key read, level.
    EXPECT_TRUE(rejected(app.driver().call_bytes("main", "log_message", {'{', '}'}),
                         "invalid args `level` for command `log_message`: command log_message "
                         "expected a value for key level but the IPC call used a bytes payload"));
    EXPECT_TRUE(app.window("main").navigations.empty());
    EXPECT_TRUE(app.window("timer").size_requests.empty());
    // No navigation, no size request and no log line between them prove that every case failed
    // before its command body.
    EXPECT_TRUE(app.log_lines().empty()) << "no body ran";
    // A whole width and a fractional height are both numbers.
    EXPECT_TRUE(resolved(app.call("timer", size, R"({"width":300,"height":400.25})"), true));
}

// A missing or null meta ends the line at the message. The values 0 and false are still appended
// after a space, so only null counts as no meta, and unknown keys are ignored.
TEST(Dispatcher, LogMessageMetaIsOptional) {
    WorkspaceApp app;
    struct Case {
        std::string args;
        std::string line_end;
    };
    const Case cases[] = {
        {R"({"level":"INFO","scope":"page","message":"no meta"})", "no meta"},
        {R"({"level":"INFO","scope":"page","message":"null meta","meta":null})", "null meta"},
        {R"({"level":"INFO","scope":"page","message":"zero","meta":0})", "zero 0"},
        {R"({"level":"INFO","scope":"page","message":"false","meta":false})", "false false"},
        {R"({"level":"INFO","scope":"page","message":"extra","app":1,"state":2})", "extra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_TRUE(resolved(app.call("main", "log_message", c.args), nullptr));
        // Each case has a distinct message, so the count of 1 finds only this case's line among
        // the accumulated lines.
        EXPECT_EQ(count_log_lines(app.log_lines(), "INFO", "page", c.line_end), 1);
    }
}

TEST(Dispatcher, LogFilePathIsTheStoredPathOrNull) {
    WorkspaceApp with_path;
    EXPECT_TRUE(resolved(with_path.call("main", "get_log_file_path"), with_path.log_path()));
    WorkspaceApp without({.log_file = false});
    EXPECT_TRUE(resolved(without.call("main", "get_log_file_path"), nullptr));
    // Even with a poisoned log path, the command resolves to null rather than failing.
    without.state().log_path.poison_for_test();
    EXPECT_TRUE(resolved(without.call("main", "get_log_file_path"), nullptr));
}

TEST(Dispatcher, SignInCommandsAreRouted) {
    WorkspaceApp app({.before_loop = [](sarvo::headless::Driver&, AppState& state) {
        *state.pending_handoff.lock() = AuthHandoff{"one-time", "/dashboard"};
    }});
    EXPECT_TRUE(resolved(app.call("main", "get_auth_start_url"),
                         "https://brindlow.example/auth/desktop-start"));
    // The page gets the record's members in the order the command wrote them: token first.
    auto handoff = app.call("main", "consume_auth_handoff");
    EXPECT_TRUE(
        resolved(handoff, sarvo::OrderedJson{{"token", "one-time"}, {"next", "/dashboard"}}));
    // The compact writer keeps member order, so token comes before next.
    EXPECT_EQ(sarvo::write_compact(handoff.value), R"({"token":"one-time","next":"/dashboard"})");
    // The first consume cleared the handoff, so this one gets null. Clearing when nothing is
    // pending also resolves to null.
    EXPECT_TRUE(resolved(app.call("main", "consume_auth_handoff"), nullptr));
    EXPECT_TRUE(resolved(app.call("main", "clear_auth_handoff"), nullptr));
    auto bridge = app.call("main", "get_auth_bridge_url");
    EXPECT_FALSE(bridge.ok) << "the bridge was never started: " << bridge.value;
}

// A stand-in for the desktop's launcher, first on PATH: it records its arguments.
class FakeLauncher {
public:
    FakeLauncher() {
        testing::write_script(m_dir.path() + "/xdg-open",
                              "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + record() + "'\n");
        const char* path = std::getenv("PATH");
        // Putting the temporary folder first makes this xdg-open the one found. If PATH is unset,
        // the value ends in a bare colon.
        m_env.set("PATH", m_dir.path() + ":" + (path ? path : ""));
    }

    std::string record() const { return m_dir.path() + "/opened"; }
    // Waits (with a deadline) until the launcher has recorded `count` starts.
    std::vector<std::string> wait_for(std::size_t count) const {
        std::vector<std::string> lines;
        // Polls the record until it has at least `count` lines. `lines` keeps the last read, so at
        // the deadline it may hold fewer, and the caller's comparison then fails.
        sarvo::testing::wait_until(
            [&] {
                lines = testing::read_lines(record());
                return lines.size() >= count;
            },
            std::chrono::seconds(10));
        return lines;
    }

private:
    testing::TempDir m_dir;
    testing::EnvOverride m_env;
};

TEST(OpenExternal, OpensTheSerializedUrlOfAnAllowedScheme) {
    FakeLauncher launcher;
    WorkspaceApp app;
    struct Case {
        std::string url;
        std::string opened;
    };
    // The URL is parsed and written back before launch. The scheme and host are lowercased, an
    // empty path becomes "/" and a space becomes %20, while the mailto address keeps its case.
    const Case cases[] = {
        {"HTTPS://BRINDLOW.EXAMPLE", "https://brindlow.example/"},
        {"http://docs.example/a b?q=1#top", "http://docs.example/a%20b?q=1#top"},
        {"mailto:Help@Brindlow.example?subject=Hi there",
         "mailto:Help@Brindlow.example?subject=Hi%20there"},
    };
    std::vector<std::string> expected_record;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_TRUE(resolved(app.call("main", "open_external", sarvo::Json{{"url", c.url}}.dump()),
                             nullptr));
        EXPECT_EQ(count_log_lines(app.log_lines(), "INFO", "main",
                                  "open external url " + sarvo::Json{{"url", c.opened}}.dump()),
                  1);
        // "1:" because the launcher receives exactly one argument, the serialized URL.
        expected_record.push_back("1:" + c.opened);
    }
    // The launcher runs detached; its starts may finish in any order.
    auto record = launcher.wait_for(expected_record.size());
    std::sort(record.begin(), record.end());
    std::sort(expected_record.begin(), expected_record.end());
    EXPECT_EQ(record, expected_record);
}

TEST(OpenExternal, RefusesOtherSchemesAndTextsThatAreNoUrl) {
    FakeLauncher launcher;
    WorkspaceApp app;
    struct Case {
        std::string url;
        std::string text;
    };
    // Schemes outside the allowed set, including the app's own, give "Unsupported URL protocol".
    // Texts that do not parse carry the parser's own message, e.g. port 70000 exceeds 65535.
    const Case cases[] = {
        {"tel:+15550100", "Unsupported URL protocol"},
        {"file:///etc/passwd", "Unsupported URL protocol"},
        {"javascript:alert(1)", "Unsupported URL protocol"},
        {"brindlow://auth/complete?ott=x", "Unsupported URL protocol"},
        {"brindlow.example/help", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://brindlow.example:70000/", "invalid port number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_TRUE(rejected(app.call("main", "open_external", sarvo::Json{{"url", c.url}}.dump()),
                             c.text));
    }
    // Refused calls write no log line, so the scheme check comes before the log line.
    EXPECT_TRUE(app.log_lines().empty());
    // A later allowed call is the only start the launcher sees.
    ASSERT_TRUE(resolved(app.call("main", "open_external", R"({"url":"https://brindlow.example"})"),
                         nullptr));
    // A record of exactly one line shows that no refused call started the launcher.
    EXPECT_EQ(launcher.wait_for(1), std::vector<std::string>{"1:https://brindlow.example/"});
}

TEST(Dispatcher, LogFileCommandsOpenTheStoredPath) {
    FakeLauncher launcher;
    WorkspaceApp app;
    EXPECT_TRUE(resolved(app.call("main", "open_log_file"), nullptr));
    // The stored log path is the launcher's single argument.
    EXPECT_EQ(launcher.wait_for(1), std::vector<std::string>{"1:" + app.log_path()});
    WorkspaceApp without({.log_file = false});
    for (const char* command : {"open_log_file", "reveal_log_file"}) {
        SCOPED_TRACE(command);
        // Without a stored path, both commands fail with the same text.
        EXPECT_TRUE(rejected(without.call("main", command), "Diagnostic log path is unavailable"));
    }
}

TEST(OpenExternal, LauncherThatCannotStartIsTheCommandsError) {
    testing::TempDir empty;
    testing::EnvOverride env;
    // An empty folder as PATH means no launcher can be found.
    env.set("PATH", empty.path());
    WorkspaceApp app;
    auto answer = app.call("main", "open_external", R"({"url":"https://brindlow.example/help"})");
    ASSERT_FALSE(answer.ok);
    ASSERT_TRUE(answer.value.is_string());
    EXPECT_FALSE(answer.value.get<std::string>().empty());
    // The log line is written before the launch is tried, so it appears even though the start
    // failed.
    EXPECT_EQ(count_log_lines(app.log_lines(), "INFO", "main",
                              R"(open external url {"url":"https://brindlow.example/help"})"),
              1);
}

} // namespace
} // namespace brindlow
