// Prints the page bridge script exactly as the application hands it to its windows, for the
// URL-scheme word given as the only argument: a window opened by `create_window` on the
// headless backend, and the last of its initialization scripts (the application's own, after
// the shell's). page_bridge_filled_test.js runs what it prints.

#include "brindlow/workspace/windows.hpp"
#include "brindlow/workspace/workspace_state.hpp"
#include "config/config.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"

#include <iostream>
#include <memory>
#include <optional>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: page_bridge_filled WORD\n";
        return 2;
    }
    auto state = std::make_shared<brindlow::WorkspaceState>(argv[1], "http://localhost:3000/login");
    sarvo::Builder builder;
    builder.manage(state);
    auto app = builder.build(brindlow::build_app_context(sarvo::Assets{}));
    if (!app) {
        std::cerr << "page_bridge_filled: " << app.error() << "\n";
        return 1;
    }
    sarvo::headless::Driver driver(*app);
    sarvo::headless::LoopThread loop(*app);
    std::optional<sarvo::Result<sarvo::Window>> window;
    const bool ran = driver.run_on_loop([&] {
        window = brindlow::create_window(
            app->handle(), brindlow::k_timer_window_label, "Brindlow Timer",
            "http://localhost:3000/desktop/timer-window", brindlow::AlwaysOnTop::on);
    });
    if (!ran || !window || !*window) {
        std::cerr << "page_bridge_filled: no window: "
                  << (window && !*window ? window->error() : "the loop did not run") << "\n";
        return 1;
    }
    auto record = driver.window(std::string(brindlow::k_timer_window_label));
    if (!record || record->init_scripts.empty()) {
        std::cerr << "page_bridge_filled: the window has no initialization script\n";
        return 1;
    }
    std::cout << record->init_scripts.back();
    return 0;
}
