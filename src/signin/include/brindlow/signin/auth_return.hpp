#pragma once

// Sign-in returns: links of the application's URL scheme and loopback requests, applied to the
// main window.

#include "brindlow/signin/auth_handoff.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/event.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlow {

// The handoff of a sign-in return link of `scheme` ("SCHEME://auth/complete?ott=...&next=..."),
// or nothing; `next` as `normalize_next_path` gives it. Pure.
std::optional<AuthHandoff> parse_auth_return(std::string_view link, std::string_view scheme);

// The service's desktop-bridge page with the one query pair `next`, or an error text.
[[nodiscard]] sarvo::Result<std::string> build_desktop_bridge_url(std::string_view start_url,
                                                                  std::string_view next);

// Stores the handoff as pending and sends the main window to the desktop-bridge page; a repeated
// token only focuses the main window. Any thread.
[[nodiscard]] sarvo::Status apply_desktop_auth_return(const sarvo::AppHandle& app,
                                                      AuthHandoff handoff);

// The task the loopback bridge posts to the main thread: applies the handoff, ignoring the result.
void apply_bridged_auth_return(const sarvo::AppHandle& app, AuthHandoff handoff);

// The single-instance callback: applies the first accepted sign-in return among `args` (with
// the scheme word `scheme`), then focuses an existing main window.
void handle_second_launch(const sarvo::AppHandle& app, std::string_view scheme,
                          const std::vector<std::string>& args, const std::string& cwd);

// The listener of "deep-link://new-url": applies every accepted link of the event's array.
void handle_deep_link_event(const sarvo::AppHandle& app, const sarvo::Event& event);

} // namespace brindlow
