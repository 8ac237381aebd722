// The opener with a recording launcher placed first on PATH: the target arrives as the one
// argument, unchanged, with no shell in between; launched programs are never left as zombies.

#include "brindlow/testing/env_override.hpp"
#include "brindlow/testing/files.hpp"
#include "brindlow/testing/process.hpp"
#include "brindlow/testing/wait.hpp"
#include "sarvo/plugins/opener.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace sarvo {
namespace {

using testing::EnvOverride;
using testing::read_file;
using testing::TempDir;

// Writes `text` as a file and marks it executable (0755), so the opener can run it when it
// searches PATH.
void write_script(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before chmod runs and before any launch executes it.
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

// A program that writes its arguments, NUL-terminated, to $SARVO_TEST_RECORD_<name>, then ends
// with `status`.
std::string recorder(const std::string& name, int status = 0) {
    // The record is written to a .tmp file and then renamed within the same folder, so a waiter
    // that sees the record file never reads it half written.
    return "#!/bin/sh\n"
           "out=\"$SARVO_TEST_RECORD_" +
           name +
           "\"\n"
           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n"
           "exit " +
           std::to_string(status) + "\n";
}

// Splits the recorder's output, where each part ends with a NUL; for example "a\0\0" gives {"a",
// ""}, and empty input gives no parts.
std::vector<std::string> split_nul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        parts.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

class Opener : public ::testing::Test {
protected:
    // A fake xdg-open comes first on PATH so the opener finds it before any system one; /usr/bin
    // and /bin stay on PATH so the script's sh, printf and mv still resolve. The two bus variables
    // are cleared so each test starts without a session bus, and the gdbus test sets the address
    // itself.
    void SetUp() override {
        write_script(m_bin.path() + "/xdg-open", recorder("OPEN"));
        m_env.set("PATH", m_bin.path() + ":/usr/bin:/bin");
        m_env.set("SARVO_TEST_RECORD_OPEN", record("open"));
        m_env.set("SARVO_TEST_RECORD_GDBUS", record("gdbus"));
        m_env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        m_env.set("XDG_RUNTIME_DIR", std::nullopt);
    }
    std::string record(const std::string& name) const { return m_work.path() + "/" + name; }
    // Waits (bounded) for a launched program's record; the opener does not wait for it.
    std::optional<std::vector<std::string>> recorded(const std::string& name) {
        // The launcher runs detached, so the record can appear after the call returns; the wait
        // gives up after 10 s with nullopt rather than reading a file that is not there.
        const bool made = testing::wait_until(
            [&] {
                struct stat info {};
                return stat(record(name).c_str(), &info) == 0;
            },
            std::chrono::seconds(10));
        if (!made) {
            return std::nullopt;
        }
        return split_nul(read_file(record(name)));
    }

    TempDir m_bin;
    TempDir m_work;
    EnvOverride m_env;
};

// The target holds spaces, both quote kinds, $(...), backticks, a pipe and a semicolon; any shell
// that parsed it would run touch and create the marker.
TEST_F(Opener, TargetArrivesAsTheOnlyArgumentUnchangedWithoutAShell) {
    std::string marker = m_work.path() + "/shell-ran";
    std::string target = "https://example.com/a b?q=\"x\"&r='y' $(touch " + marker + "); `touch " +
                         marker + "` | touch " + marker + " ; echo done";
    ASSERT_TRUE(plugins::open_with_default_handler(target));
    auto args = recorded("open");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, std::vector<std::string>{target});
    struct stat info {};
    EXPECT_NE(stat(marker.c_str(), &info), 0) << "a shell interpreted the target";
    // Detached by a double fork: nothing of ours is left to reap, so no zombie can remain.
    errno = 0;
    // With WNOHANG, waitpid returns -1 with ECHILD only when this process has no children at all;
    // a running child would give 0 and a zombie its pid.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// An empty folder as the whole PATH means no launcher is found; the error carries the system's
// text for ENOENT.
TEST_F(Opener, FailsWithTheSystemTextWhenTheLauncherCannotStart) {
    TempDir empty;
    m_env.set("PATH", empty.path());
    Status missing = plugins::open_with_default_handler("https://example.com/");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    // Found but not startable: a launcher whose interpreter does not exist.
    write_script(empty.path() + "/xdg-open", "#!/nonexistent/interpreter\n");
    Status broken = plugins::open_with_default_handler("https://example.com/");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "No such file or directory");
}

// A path that does not exist fails before anything is launched, so no open record appears.
TEST_F(Opener, RevealResolvesThePathFirst) {
    Status missing = plugins::reveal_item_in_dir(m_work.path() + "/no-such-file");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(record("open")));
}

// The symlink lives in m_work but points into `real`; the folder that is opened must be the
// target's folder, not the link's.
TEST_F(Opener, RevealWithoutASessionBusOpensTheResolvedFolder) {
    TempDir real;
    std::string file = real.path() + "/desktop.log";
    std::ofstream(file) << "x";
    std::string link = m_work.path() + "/link.log";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    ASSERT_TRUE(plugins::reveal_item_in_dir(link));
    auto args = recorded("open");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, std::vector<std::string>{real.path()});
}

TEST_F(Opener, RevealAsksTheFileManagerOnTheSessionBus) {
    struct Case {
        int gdbus_status;
        bool falls_back;
    };
    // A gdbus exit of 0 means the file manager took the request and nothing else opens; an exit of
    // 1 makes reveal fall back to opening the folder.
    for (const Case& c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.gdbus_status);
        // Records from the previous iteration are removed so that each case sees only its own
        // launches.
        std::filesystem::remove(record("open"));
        std::filesystem::remove(record("gdbus"));
        write_script(m_bin.path() + "/gdbus", recorder("GDBUS", c.gdbus_status));
        // Points nowhere; the fake gdbus records its arguments and never connects.
        m_env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        TempDir folder;
        // The name checks percent-encoding in the URI: space becomes %20, the quote %27, and the
        // brackets %5B and %5D.
        std::string file = folder.path() + "/my log's [1].txt";
        std::ofstream(file) << "x";
        ASSERT_TRUE(plugins::reveal_item_in_dir(file));
        // Read without waiting: unlike the detached opener, the gdbus call has ended by the time
        // reveal_item_in_dir returns.
        auto gdbus = split_nul(read_file(record("gdbus")));
        EXPECT_EQ(gdbus, (std::vector<std::string>{
                             "call", "--session", "--timeout", "5", "--dest",
                             "org.freedesktop.FileManager1", "--object-path",
                             "/org/freedesktop/FileManager1", "--method",
                             "org.freedesktop.FileManager1.ShowItems",
                             "['file://" + folder.path() + "/my%20log%27s%20%5B1%5D.txt']", ""}));
        if (c.falls_back) {
            auto args = recorded("open");
            ASSERT_TRUE(args);
            EXPECT_EQ(*args, std::vector<std::string>{folder.path()});
        } else {
            EXPECT_FALSE(std::filesystem::exists(record("open")));
        }
    }
}

// The embedded script must match the source file byte for byte; a default Opener adds it as its
// one page script, and Opener(false) adds none.
TEST(OpenerScript, IsTheEmbeddedJsFile) {
    std::string file =
        read_file(std::string(BRINDLOW_SOURCE_DIR) + "/sarvo/plugins/opener_click.js");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(plugins::opener_click_script(), file);
    EXPECT_EQ(plugins::Opener().page_scripts(), std::vector<std::string>{file});
    EXPECT_TRUE(plugins::Opener(false).page_scripts().empty());
}

// A click is intercepted only for button 0 with neither meta nor alt held, when it opens a new
// context (target _blank, or ctrl or shift held) and the link is http, https, mailto or tel; file:
// is refused even with ctrl held.
TEST(OpenerScript, InterceptsNewContextClicksOnOpenableLinks) {
    struct Case {
        const char* href;
        const char* target;
        int button;
        bool ctrl, shift, meta, alt;
        bool intercepted;
    };
    std::vector<Case> cases = {
        {"https://example.com/", "_blank", 0, false, false, false, false, true},
        {"http://example.com/", "", 0, true, false, false, false, true},
        {"mailto:a@example.com", "", 0, false, true, false, false, true},
        {"tel:+123", "_blank", 0, false, false, false, false, true},
        {"https://example.com/", "", 0, false, false, false, false, false},
        {"https://example.com/", "_self", 0, false, false, false, false, false},
        {"https://example.com/", "_blank", 1, false, false, false, false, false},
        {"https://example.com/", "_blank", 0, false, false, true, false, false},
        {"https://example.com/", "_blank", 0, false, false, false, true, false},
        {"ftp://example.com/", "_blank", 0, false, false, false, false, false},
        {"javascript:alert(1)", "_blank", 0, false, false, false, false, false},
        {"file:///etc/passwd", "_blank", 0, true, false, false, false, false},
    };
    Json input = Json::array();
    for (const Case& c : cases) {
        input.push_back({{"href", c.href},
                         {"target", c.target},
                         {"button", c.button},
                         {"ctrlKey", c.ctrl},
                         {"shiftKey", c.shift},
                         {"metaKey", c.meta},
                         {"altKey", c.alt}});
    }
    TempDir dir;
    std::string cases_file = dir.path() + "/cases.json";
    std::ofstream(cases_file) << input.dump();
    // The node harness runs the click script against each case and prints a JSON array with one
    // result per case, in order.
    auto result = testing::run_process(
        {"/usr/bin/node",
         std::string(BRINDLOW_SOURCE_DIR) + "/tests/sarvo/plugins/click_harness.js",
         std::string(BRINDLOW_SOURCE_DIR) + "/sarvo/plugins/opener_click.js", cases_file});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Parsing with exceptions off turns bad output into a non-array value, so the next assertion
    // fails and shows the raw text.
    Json output = Json::parse(result.out, nullptr, false);
    ASSERT_TRUE(output.is_array()) << result.out;
    ASSERT_EQ(output.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].href) + " target=" + cases[i].target);
        EXPECT_EQ(output[i]["prevented"], cases[i].intercepted);
        if (cases[i].intercepted) {
            // An intercepted click makes exactly one invoke: the open_url command with the link's
            // href as its url.
            EXPECT_EQ(output[i]["invoked"], Json::parse(R"([["plugin:opener|open_url",{"url":")" +
                                                        std::string(cases[i].href) + "\"}]]"));
        } else {
            EXPECT_EQ(output[i]["invoked"], Json::array());
        }
    }
}

} // namespace
} // namespace sarvo
