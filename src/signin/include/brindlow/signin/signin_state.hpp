#pragma once

// The sign-in half's part of the application state: the loopback bridge's address, port and
// state value, the pending handoff and the last applied token. Created once at start-up as part
// of the application's one state record, and found by its own type. Each field has a lock of
// its own; no operation holds two of them at once.

#include "brindlow/signin/auth_handoff.hpp"
#include "sarvo/base/poison_lock.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace brindlow {

struct SigninState {
    explicit SigninState(std::string initial_bridge_state)
        : bridge_state(std::move(initial_bridge_state)) {}

    // The address the loopback sign-in bridge binds.
    const std::string bridge_host = "127.0.0.1";

    // Empty until the bridge is bound.
    sarvo::PoisonLock<std::optional<std::uint16_t>> bridge_port;
    // The state value a loopback request must carry; replaced after each accepted request.
    sarvo::PoisonLock<std::string> bridge_state;
    // The sign-in return waiting for the desktop-bridge page.
    sarvo::PoisonLock<std::optional<AuthHandoff>> pending_handoff;
    // The token of the last applied sign-in return (a repeat is ignored).
    sarvo::PoisonLock<std::optional<std::string>> last_auth_token;
};

// The managed SigninState of `app` (registered before the event loop starts, so always there).
SigninState& get_signin_state(const sarvo::AppHandle& app);

// The shell's `MainWindowPage` for sign-in: while a handoff is pending, a new main window opens
// at the desktop-bridge page with its `next` (the handoff is read, not taken: that page takes
// it); otherwise nothing.
[[nodiscard]] sarvo::Result<std::optional<std::string>>
pending_handoff_page(const sarvo::AppHandle& app);

} // namespace brindlow
