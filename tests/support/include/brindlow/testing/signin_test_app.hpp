#pragma once

// The application as the sign-in tests need it: AppState managed, the real compiled context,
// the headless backend's loop on a thread of its own, the diagnostic log in a folder of the
// test's own, and the console captured, so a test can check that no token reached either.

#include "brindlow/app/app_state.hpp"
#include "brindlow/app/dispatcher.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/testing/console_capture.hpp"
#include "brindlow/testing/files.hpp"
#include "brindlow/testing/process.hpp"
#include "brindlow/testing/wait.hpp"
#include "config/config.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace brindlow::testing {

using sarvo::testing::read_file;
using sarvo::testing::TempDir;
using sarvo::testing::wait_until;

// How often `part` occurs in `text`.
inline std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

struct SigninAppOptions {
    std::string protocol = "brindlow";
    std::string start_url = "https://brindlow.example/login";
};

// One application on the headless backend, its event loop running, with the application's
// command dispatcher behind the compiled access check.
class SigninApp {
public:
    explicit SigninApp(const SigninAppOptions& options = {})
        : m_state(
              std::make_shared<AppState>(options.protocol, options.start_url, new_bridge_state())),
          m_console(std::filesystem::path(m_folder.path())) {
        {
            auto path = m_state->log_path.lock();
            *path = (std::filesystem::path(m_folder.path()) / "logs" / "desktop.log").string();
        }
        sarvo::Builder builder;
        manage_app_state(builder, m_state).invoke_handler(dispatch_command);
        auto built = builder.build(build_app_context({}));
        if (!built) {
            ADD_FAILURE() << "build failed: " << built.error();
            std::abort();
        }
        m_app.emplace(std::move(*built));
        m_driver.emplace(*m_app);
        m_loop.emplace(*m_app);
    }
    SigninApp(const SigninApp&) = delete;
    SigninApp& operator=(const SigninApp&) = delete;
    ~SigninApp() {
        m_loop.reset();
        m_driver.reset();
        m_app.reset();
    }

    sarvo::AppHandle handle() const { return m_app->handle(); }
    AppState& state() { return *m_state; }
    sarvo::headless::Driver& driver() { return *m_driver; }

    // Runs `task` on the main thread and waits for it.
    void on_main(const std::function<void()>& task) { ASSERT_TRUE(m_driver->run_on_loop(task)); }

    std::string log_file() const {
        return read_file(std::filesystem::path(m_folder.path()) / "logs" / "desktop.log");
    }
    std::string console() const { return m_console.out() + m_console.err(); }
    std::string console_err() const { return m_console.err(); }

    // The token of a sign-in must never reach the log file or the console.
    void expect_never_logged(std::string_view token) const {
        EXPECT_EQ(log_file().find(token), std::string::npos) << "token in the log file";
        EXPECT_EQ(console().find(token), std::string::npos) << "token on the console";
    }

private:
    TempDir m_folder;
    std::shared_ptr<AppState> m_state;
    ConsoleCapture m_console;
    std::optional<sarvo::App> m_app;
    std::optional<sarvo::headless::Driver> m_driver;
    std::optional<sarvo::headless::LoopThread> m_loop;
};

} // namespace brindlow::testing
