#pragma once

// The one record of application state, created once at start-up and handed to the shell as
// managed state. The three settings never change after start-up and are read without a lock;
// each changeable field has a lock of its own with a poisoned mark.
//
// Lock order: `log_path` is always the innermost lock and is held only to copy the path. No
// operation holds two of the other four locks at once, and no lock is held while a URL is built,
// a window is created or navigated, or a file is opened.

#include "sarvo/base/poison_lock.hpp"
#include "sarvo/core/app.hpp"
#include "src/signin/auth_handoff.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brindlow {

struct AppState {
    AppState(std::string protocol, std::string start_url, std::string initial_bridge_state)
        : protocol(std::move(protocol)), start_url(std::move(start_url)),
          bridge_state(std::move(initial_bridge_state)) {}

    // The URL-scheme word that sign-in return links must use; never empty, never padded.
    const std::string protocol;
    // The service's start URL as configured (checked only where an application URL is built).
    const std::string start_url;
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
    // The diagnostic log file, set once when the logger starts.
    sarvo::PoisonLock<std::optional<std::string>> log_path;
};

// The environment variables of the two settings, read once at start-up in this order.
inline constexpr std::string_view k_protocol_variable = "BRINDLOW_SARVO_PROTOCOL";
inline constexpr std::string_view k_start_url_variable = "BRINDLOW_SARVO_START_URL";

// The two settings as start-up reads them from the environment.
struct StartSettings {
    std::string protocol;
    std::string start_url;
};

// The value of the environment variable `name` with Unicode White_Space trimmed at both ends;
// `fallback` when the variable is unset, not valid UTF-8, or blank. Inner white space stays.
std::string read_setting(std::string_view name, std::string_view fallback);

// Reads `BRINDLOW_SARVO_PROTOCOL` (default "brindlow"), then `BRINDLOW_SARVO_START_URL` (default
// the service's sign-in page). The start URL is not checked here: it is checked where an
// application URL is built from it.
StartSettings read_start_settings();

// The managed AppState of `app` (registered before the event loop starts, so always there).
AppState& get_app_state(const sarvo::AppHandle& app);

} // namespace brindlow
