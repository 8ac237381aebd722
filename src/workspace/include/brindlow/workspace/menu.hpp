#pragma once

// The native menu: the application, "Edit" and "Window" submenus, and its two own items.

#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/menu.hpp"

#include <string_view>

namespace brindlow {

// Builds the menu and installs it as the application menu. Once, on the main thread, from setup.
[[nodiscard]] sarvo::Status build_menu(const sarvo::AppHandle& app);

// The menu-event handler: acts on the application's two item ids, ignores every other id.
void handle_menu_event(const sarvo::AppHandle& app, const sarvo::MenuEvent& event);

// Dispatches the DOM event `event_name` on the main window's page (created if missing).
[[nodiscard]] sarvo::Status dispatch_window_event(const sarvo::AppHandle& app,
                                                  std::string_view event_name);

} // namespace brindlow
