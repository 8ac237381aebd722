/*
 * Installed as a gtest environment, it forks Xvfb, reads the display number the server writes on a
 * pipe, and exports DISPLAY and GDK_BACKEND for every later test; TearDown terminates and reaps
 * the server.
 */
#pragma once

// Starts Xvfb on a display number it picks itself, for a whole test program, and ends it.

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace sarvo::testing {

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            close(fds[0]);
            // The pipe has no close-on-exec flag, so Xvfb inherits the write end and gets its
            // number as text.
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1024x768x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        // With the parent's write end closed, an Xvfb that exits without writing gives end of
        // file, and `number` stays empty.
        close(fds[1]);
        std::string number;
        char c = 0;
        // "99\n" gives DISPLAY ":99".
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
    }
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

} // namespace sarvo::testing
