// Real processes: exit statuses and standard-error texts of the shell's start-up and exit.

#include "brindlow/testing/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace sarvo {
namespace {

using testing::run_process;

// In setup-fail mode the setup hook queues a task that would open a window and print "window
// opened", then fails; an empty standard output shows that the queued task never ran before the
// process ended with 1.
TEST(CoreProcess, FailedSetupWritesItsTextAndEndsWithOneBeforeAnyWindow) {
    auto result = run_process({CORE_TEST_PROGRAM, "setup-fail"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Failed to setup app: error encountered during setup hook: menu "
                          "exploded\n");
    EXPECT_EQ(result.out, "");
}

// In plugin-fail mode the plugin's initialize fails before the setup hook is reached, so "setup
// ran" is never printed and the run ends with 101 rather than the 1 of a failed setup.
TEST(CoreProcess, PluginFailureBeforeTheLoopEndsWith101) {
    auto result = run_process({CORE_TEST_PROGRAM, "plugin-fail"});
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.err, "error while running Brindlow Sarvo desktop app: failed to initialize "
                          "plugin `failing`: cannot bind the socket\n");
    EXPECT_EQ(result.out, "") << "the setup hook never runs";
}

// Of two windows, closing "main" leaves "timer" open, so the second task still prints; closing
// "timer" ends the loop with 0, yet the task already queued behind it still prints.
TEST(CoreProcess, ClosingTheLastWindowEndsWithZeroAndOneOfTwoEndsNothing) {
    auto result = run_process({CORE_TEST_PROGRAM, "last-window"});
    EXPECT_EQ(result.exit_code, 0);
    // Closes are reported from tasks of their own, queued behind the tasks already waiting.
    EXPECT_EQ(result.out, "main closed\nstill running\nafter the last window\n");
    EXPECT_EQ(result.err, "");
}

// The setup hook asks for exit code 42 before any window opens, and the process ends with that
// code.
TEST(CoreProcess, TheProcessEndsWithTheLoopsExitCode) {
    auto result = run_process({CORE_TEST_PROGRAM, "exit-code"});
    EXPECT_EQ(result.exit_code, 42);
}

TEST(CoreProcess, WithoutAHomeFolderBothFolderLookupsFail) {
    // The program calls setuid to a user id without an entry in the user database, which only
    // works when it starts as root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program under a user id without a home folder";
    }
    auto result = run_process({CORE_TEST_PROGRAM, "no-home"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::string expected = "no home folder: HOME is not set and the user database has no home "
                           "folder for this user\n";
    // The same error text appears twice because the program prints one line for the log folder
    // lookup and one for the data folder lookup.
    EXPECT_EQ(result.out, expected + expected);
}

} // namespace
} // namespace sarvo
