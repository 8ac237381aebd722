#pragma once

// The sign-in commands that the desktop-bridge page uses to take or drop the pending handoff.

#include "brindlow/signin/signin_state.hpp"
#include "brindlow/workspace/workspace_state.hpp"
#include "sarvo/base/json.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"

#include <optional>
#include <string>

namespace brindlow {

// {"token": ..., "next": ...} in that order, or null, written compactly.
std::string serialize_auth_handoff(const std::optional<AuthHandoff>& handoff);

// Takes the pending handoff out (at most once): the record as {"token", "next"} in that order,
// or null when none is pending. Never fails.
sarvo::OrderedJson consume_auth_handoff(const sarvo::AppHandle& app, SigninState& state);

// Drops the pending handoff.
[[nodiscard]] sarvo::Status clear_auth_handoff(const sarvo::AppHandle& app, SigninState& state);

// The start URL's origin followed by "/auth/desktop-start".
[[nodiscard]] sarvo::Result<std::string> get_auth_start_url(const sarvo::AppHandle& app,
                                                            const WorkspaceState& state);

} // namespace brindlow
