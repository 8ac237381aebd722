#pragma once

// The one record of application state, created once at start-up and handed to the shell as
// managed state: the workspace half's part and the sign-in half's part in one object, registered
// under each of the three types so that workspace/ and signin/ find their part without knowing the
// whole. The three settings never change after start-up and are read without a lock; each
// changeable field has a lock of its own with a poisoned mark.
//
// Lock order: `log_path` is always the innermost lock and is held only to copy the path. No
// operation holds two of the other four locks at once, and no lock is held while a URL is built,
// a window is created or navigated, or a file is opened.

#include "brindlow/signin/signin_state.hpp"
#include "brindlow/workspace/workspace_state.hpp"
#include "sarvo/core/app.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace brindlow {

// The shell's part asks the sign-in's `pending_handoff_page` for a new main window's first page,
// so the main window opens at the desktop-bridge page while a sign-in handoff is pending.
struct AppState : WorkspaceState, SigninState {
    AppState(std::string protocol_word, std::string start_url_text,
             std::string initial_bridge_state)
        : WorkspaceState(std::move(protocol_word), std::move(start_url_text), pending_handoff_page),
          SigninState(std::move(initial_bridge_state)) {}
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

// Registers `state` with `builder` as managed state under AppState, WorkspaceState and SigninState.
sarvo::Builder& manage_app_state(sarvo::Builder& builder, std::shared_ptr<AppState> state);

// The managed AppState of `app` (registered before the event loop starts, so always there).
AppState& get_app_state(const sarvo::AppHandle& app);

} // namespace brindlow
