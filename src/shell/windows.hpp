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

// The window "main", found or newly created (at the desktop-bridge page while a handoff is
// pending, else at "/login"). Any thread.
[[nodiscard]] sarvo::Result<sarvo::Window> ensure_main_window(const sarvo::AppHandle& app);

// Ensures the main window, sends it to the application URL of `path` and focuses it.
[[nodiscard]] sarvo::Result<bool> navigate_main(const sarvo::AppHandle& app, std::string_view path);

// Shows, unminimizes and focuses `window`, ignoring each request's result.
void focus_window(const sarvo::Window& window);

} // namespace brindlow
