#pragma once

// The application's workspace half on the headless backend, for scenario tests: the real compiled
// configuration and access check, the real menu-event handler and dispatcher, an `AppState`
// the test can prepare, and a setup hook the test chooses (by default: open the main window).

#include "brindlow/app/app_state.hpp"
#include "brindlow/app/dispatcher.hpp"
#include "brindlow/testing/app_test_support.hpp"
#include "brindlow/workspace/menu.hpp"
#include "brindlow/workspace/windows.hpp"
#include "config/config.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"
#include "sarvo/plugins/opener.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlow::testing {

inline constexpr std::string_view k_start_url = "https://brindlow.example/login";

inline sarvo::url::Url parse_url(std::string_view text) {
    auto parsed = sarvo::url::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : sarvo::url::Url{};
}

// The lines of the file at `path` (none when it does not exist).
inline std::vector<std::string> read_lines(const std::string& path) {
    return split_lines(read_file(path));
}

// How many lines of `lines` end with " [LEVEL] [SCOPE] " + `rest` (the time stamp varies).
inline int count_log_lines(const std::vector<std::string>& lines, std::string_view level,
                           std::string_view scope, std::string_view rest) {
    const std::string tail =
        " [" + std::string(level) + "] [" + std::string(scope) + "] " + std::string(rest);
    int count = 0;
    for (const std::string& line : lines) {
        count += line.ends_with(tail) ? 1 : 0;
    }
    return count;
}

inline sarvo::Status open_main_window(sarvo::App& app) {
    auto main = ensure_main_window(app.handle());
    if (!main) {
        return sarvo::fail(main.error());
    }
    return {};
}

// A window the access check refuses, opened only to keep the event loop alive while a test has
// closed (or never opened) both of the application's windows.
inline sarvo::Status open_keeper_window(sarvo::App& app) {
    auto keeper =
        sarvo::WindowBuilder(app.handle(), "keeper", parse_url("https://brindlow.example/keeper"))
            .build();
    if (!keeper) {
        return sarvo::fail(keeper.error());
    }
    return {};
}

struct ShellAppOptions {
    std::string protocol = "brindlow";
    std::string start_url = std::string(k_start_url);
    std::function<sarvo::Status(sarvo::App&)> setup = open_main_window;
    // Runs after `build`, before the loop starts: refusals, poisoned locks, prepared state.
    std::function<void(sarvo::headless::Driver&, AppState&)> before_loop = nullptr;
    // Sets the log path to "desktop.log" in a fresh folder (removed with the app).
    bool log_file = true;
};

class WorkspaceApp {
public:
    explicit WorkspaceApp(const ShellAppOptions& options = {})
        : m_state(std::make_shared<AppState>(options.protocol, options.start_url, "bridge-1")) {
        sarvo::Builder builder;
        builder.on_menu_event(handle_menu_event)
            .plugin(std::make_unique<sarvo::plugins::Opener>())
            .invoke_handler(dispatch_command)
            .setup(options.setup);
        m_app.emplace(build_test_app(std::move(builder), m_state));
        if (options.log_file) {
            m_log_path = m_log_dir.path() + "/desktop.log";
            *m_state->log_path.lock() = m_log_path;
        }
        m_driver.emplace(*m_app);
        if (options.before_loop) {
            options.before_loop(*m_driver, *m_state);
        }
        m_loop.emplace(*m_app);
        m_driver->sync();
    }

    sarvo::headless::Driver& driver() { return *m_driver; }
    AppState& state() { return *m_state; }
    sarvo::AppHandle handle() const { return m_app->handle(); }
    std::vector<std::string> log_lines() const { return read_lines(m_log_path); }
    const std::string& log_path() const { return m_log_path; }

    // A page call from the current page of `window`.
    sarvo::headless::Answer call(const std::string& window, const std::string& command,
                                 const std::string& args_json = "{}") {
        return m_driver->call(window, command, args_json);
    }

    // Runs `body` on the loop thread (where the shell runs commands) and gives its result.
    template <class F> auto on_loop(F body) {
        std::optional<decltype(body())> result;
        EXPECT_TRUE(m_driver->run_on_loop([&] { result.emplace(body()); }));
        return std::move(*result);
    }

    // The latest window with `label`; fails the test when there is none.
    sarvo::headless::WindowRecord window(const std::string& label) {
        auto record = m_driver->window(label);
        EXPECT_TRUE(record.has_value()) << "no window " << label;
        return record ? *record : sarvo::headless::WindowRecord{};
    }

    int count_windows(const std::string& label) {
        int count = 0;
        for (const auto& record : m_driver->windows()) {
            count += record.label == label ? 1 : 0;
        }
        return count;
    }

private:
    TempDir m_log_dir;
    std::string m_log_path;
    std::shared_ptr<AppState> m_state;
    std::optional<sarvo::App> m_app;
    std::optional<sarvo::headless::Driver> m_driver;
    std::optional<sarvo::headless::LoopThread> m_loop;
};

// Compares in order: the members of every object must come in the order of `expected`.
inline ::testing::AssertionResult resolved(const sarvo::headless::Answer& answer,
                                           const sarvo::OrderedJson& expected) {
    if (answer.ok && answer.value == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (answer.ok ? "resolved " : "rejected ")
                                         << answer.value.dump() << ", expected " << expected.dump();
}

inline ::testing::AssertionResult rejected(const sarvo::headless::Answer& answer,
                                           std::string_view text) {
    if (!answer.ok && answer.value == sarvo::OrderedJson(text)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (answer.ok ? "resolved " : "rejected ")
                                         << answer.value.dump() << ", expected rejection " << text;
}

} // namespace brindlow::testing
