#pragma once

// The application's two windows, "main" and "timer", looked up by label in the shell's registry.

#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/window.hpp"

#include <string_view>

namespace brindlow {

inline constexpr std::string_view k_main_window_label = "main";
inline constexpr std::string_view k_timer_window_label = "timer";

enum class AlwaysOnTop { off, on };

// Opens a window with the page bridge script (filled for this app) as its initialization script.
[[nodiscard]] sarvo::Result<sarvo::Window>
create_window(const sarvo::AppHandle& app, std::string_view label, std::string_view title,
              std::string_view url, AlwaysOnTop always_on_top);

// The window "main", found or newly created (at the page the state's `main_window_page` gives,
// else at "/login"). Any thread.
[[nodiscard]] sarvo::Result<sarvo::Window> ensure_main_window(const sarvo::AppHandle& app);

// Ensures the main window, sends it to the application URL of `path` and focuses it.
[[nodiscard]] sarvo::Result<bool> navigate_main(const sarvo::AppHandle& app, std::string_view path);

// Shows, unminimizes and focuses `window`, ignoring each request's result.
void focus_window(const sarvo::Window& window);

// Bodies of the window commands (the dispatcher reads the arguments and answers the page).
// `open_workspace_path` sends the main window to `path`, or to "/" when it is no in-app path.
[[nodiscard]] sarvo::Result<bool> open_workspace_path(const sarvo::AppHandle& app,
                                                      std::string_view path);
[[nodiscard]] sarvo::Result<bool> open_desktop_home(const sarvo::AppHandle& app);
// Focuses the timer window, or opens it on the timer page.
[[nodiscard]] sarvo::Result<bool> open_timer_window(const sarvo::AppHandle& app);
// Rounds (halves away from zero) and clamps the size to 260-560 x 220-900, then resizes the
// timer window's content; false when there is no timer window.
[[nodiscard]] sarvo::Result<bool> set_timer_window_content_size(const sarvo::AppHandle& app,
                                                                double width, double height);

} // namespace brindlow
