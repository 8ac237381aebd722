#pragma once

// The loopback sign-in bridge: an HTTP endpoint on 127.0.0.1 that a browser finishing a sign-in
// requests with a one-time token, served on a thread of its own that waits for many connections'
// request lines at once and answers them one at a time.

#include "brindlow/signin/signin_state.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"

#include <string>

namespace brindlow {

// Binds the endpoint, stores its port and starts the bridge thread. Once, from setup.
[[nodiscard]] sarvo::Status start_auth_bridge(const sarvo::AppHandle& app);

// A fresh state value: "bridge-" followed by decimal digits from the system's random source.
std::string new_bridge_state();

// Body of `get_auth_bridge_url`: the bridge URL with the current state, or an error text.
[[nodiscard]] sarvo::Result<std::string> get_auth_bridge_url(const sarvo::AppHandle& app,
                                                             SigninState& state);

} // namespace brindlow
