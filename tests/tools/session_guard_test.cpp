// session-guard as the test runs use it: the command's status passes through, and a process the
// command leaves running is named, ended, and fails the run.

#include "brindlow/testing/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <string>

namespace {

using sarvo::testing::run_process;

TEST(SessionGuard, PassesTheStatusOnAndFailsARunThatLeavesAProcessBehind) {
    struct Case {
        const char* name;
        const char* script;
        int status;
        const char* left_behind; // the text naming the process, or null
    };
    const Case cases[] = {
        {"success", "exit 0", 0, nullptr},
        {"failure", "exit 3", 3, nullptr},
        {"a session bus of its own", "test -n \"$DBUS_SESSION_BUS_ADDRESS\"", 0, nullptr},
        {"a process left running", "sleep 61 & exit 0", 1,
         "session-guard: still running after the test: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_process({SESSION_GUARD_PATH, "/bin/sh", "-c", c.script},
                                  {"SESSION_GUARD_GRACE_MS=300", "DBUS_SESSION_BUS_ADDRESS="});
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        const bool named = result.err.find("still running after the test") != std::string::npos;
        EXPECT_EQ(named, c.left_behind != nullptr) << result.err;
        if (c.left_behind != nullptr) {
            EXPECT_NE(result.err.find(c.left_behind + std::string("")), std::string::npos);
            EXPECT_NE(result.err.find("sleep 61"), std::string::npos) << result.err;
        }
    }
    // The process left behind was ended, not merely named.
    auto check = run_process({"/usr/bin/pgrep", "-f", "^sleep 61$"});
    EXPECT_EQ(check.exit_code, 1) << check.out;
}

} // namespace
