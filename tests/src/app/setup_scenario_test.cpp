// The setup hook through the same registrations as the program, on the headless backend: what
// each step leaves, launch links, links while running, and the two steps that fail start-up.

#include "brindlow/app/setup_app.hpp"
#include "brindlow/app/startup.hpp"
#include "brindlow/testing/app_test_support.hpp"
#include "brindlow/workspace/logger.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace brindlow {
namespace {

using sarvo::headless::Driver;
using sarvo::headless::LoopThread;
using sarvo::headless::Refusal;
using testing::EnvOverride;
using testing::read_file;
using testing::split_lines;
using testing::TempDir;

class Setup : public ::testing::Test {
protected:
    void SetUp() override { m_env.set("HOME", m_home.path()); }

    // The program's registrations with a socket folder of the test's own and `launch_args`.
    sarvo::App build(std::vector<std::string> launch_args = {}) {
        m_state =
            std::make_shared<AppState>("brindlow", "https://brindlow.example/login", "bridge-1");
        RegistrationOptions options;
        options.single_instance.socket_dir = m_sockets.path();
        options.launch_args = std::move(launch_args);
        auto app = register_app(m_state, m_state->protocol, std::move(options))
                       .build(build_app_context(sarvo::Assets{}));
        if (!app) {
            ADD_FAILURE() << app.error();
            std::abort();
        }
        return std::move(*app);
    }

    std::string log_file() const {
        return m_home.path() + "/Library/Logs/example.brindlow.desktop/desktop.log";
    }
    // The log's messages (the text between the scope and the meta), in order.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> messages;
        std::regex line(R"(\d+\.\d{3}Z \[[A-Z]+\] \[[a-z-]+\] ([^{]*?)( \{.*)?)");
        for (const std::string& text : split_lines(read_file(log_file()))) {
            std::smatch match;
            messages.push_back(std::regex_match(text, match, line) ? match[1].str() : text);
        }
        return messages;
    }

    TempDir m_home;
    TempDir m_sockets;
    EnvOverride m_env;
    testing::ConsoleCapture m_console;
    std::shared_ptr<AppState> m_state;
};

TEST_F(Setup, WithoutLaunchLinksEveryStepRunsAndTheMainWindowOpensAtLogin) {
    sarvo::App app = build();
    Driver driver(app);
    LoopThread loop(app);
    ASSERT_TRUE(driver.sync());

    EXPECT_TRUE(driver.menu().has_value());
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"desktop log session started", "desktop logger initialized",
                                        "auth bridge listening"}));
    EXPECT_TRUE(m_state->bridge_port.lock()->has_value());
    auto windows = driver.windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].label, "main");
    EXPECT_EQ(windows[0].initial_url.href(), "https://brindlow.example/login");

    // The subscription of step 5: a link that arrives while running is applied.
    ASSERT_TRUE(driver.emit("deep-link://new-url",
                            R"(["brindlow://auth/complete?ott=tok-1&next=/running"])"));
    ASSERT_TRUE(driver.sync());
    auto main = driver.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->current_url().href(),
              "https://brindlow.example/auth/desktop-bridge?next=%2Frunning");
    EXPECT_FALSE(app.setup_error());
}

TEST_F(Setup, LaunchLinksAreAppliedInOrderRepeatsIgnoredOthersSkipped) {
    sarvo::App app = build({"brindlow://other/place", "brindlow://auth/complete?ott=tok-1&next=/a",
                            "brindlow://auth/complete?ott=tok-1&next=/b",
                            "https://brindlow.example/auth/complete?ott=tok-2"});
    Driver driver(app);
    LoopThread loop(app);
    ASSERT_TRUE(driver.sync());

    // The first accepted link opened the main window at the desktop-bridge page; step 6 found it.
    auto windows = driver.windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].current_url().href(),
              "https://brindlow.example/auth/desktop-bridge?next=%2Fa");
    auto pending = m_state->pending_handoff.lock();
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ((*pending)->token, "tok-1");
    EXPECT_EQ((*pending)->next, "/a");
    // The two links that are no sign-in return of our scheme left no line of their own.
    EXPECT_EQ(log_messages(),
              (std::vector<std::string>{"desktop log session started", "desktop logger initialized",
                                        "auth bridge listening", "applying desktop auth return",
                                        "ignoring duplicate desktop auth return"}));
}

TEST_F(Setup, AMenuThatCannotBeInstalledFailsBeforeAnyLogLineOrWindow) {
    sarvo::App app = build();
    Driver driver(app);
    driver.refuse(Refusal::set_menu, "menu refused");
    LoopThread loop(app);
    EXPECT_EQ(loop.join(), 1);
    ASSERT_TRUE(app.setup_error());
    EXPECT_NE(app.setup_error()->find("menu refused"), std::string::npos) << *app.setup_error();
    EXPECT_TRUE(driver.windows().empty());
    EXPECT_FALSE(std::filesystem::exists(log_file()));
    EXPECT_FALSE(m_state->bridge_port.lock()->has_value());
    m_console.restore();
    EXPECT_EQ(m_console.err(),
              std::string(sarvo::k_setup_failure_text) + *app.setup_error() + "\n");
}

TEST_F(Setup, ABridgeThatCannotStartFailsAfterTheOpeningLinesAndBeforeAnyWindow) {
    sarvo::App app = build({"brindlow://auth/complete?ott=tok-1&next=/a"});
    m_state->bridge_port.poison_for_test();
    Driver driver(app);
    LoopThread loop(app);
    EXPECT_EQ(loop.join(), 1);
    ASSERT_TRUE(app.setup_error());
    EXPECT_TRUE(driver.menu().has_value());
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"desktop log session started",
                                                        "desktop logger initialized"}));
    // Neither the launch link nor step 6 ran.
    EXPECT_TRUE(driver.windows().empty());
    EXPECT_FALSE(m_state->pending_handoff.lock()->has_value());
}

} // namespace
} // namespace brindlow
