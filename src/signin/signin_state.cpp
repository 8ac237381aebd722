/*
 * Finds the sign-in state registered on the app and, for the shell's choice of main-window page,
 * turns a pending handoff into the desktop-bridge page URL, building that URL only after the lock
 * is released.
 */
#include "brindlow/signin/signin_state.hpp"

#include "brindlow/signin/auth_return.hpp"
#include "brindlow/workspace/workspace_state.hpp"

#include <utility>

namespace brindlow {

SigninState& get_signin_state(const sarvo::AppHandle& app) {
    return app.state<SigninState>();
}

sarvo::Result<std::optional<std::string>> pending_handoff_page(const sarvo::AppHandle& app) {
    std::optional<AuthHandoff> pending;
    {
        auto guard = get_signin_state(app).pending_handoff.lock();
        if (guard.poisoned()) {
            return sarvo::fail("Failed to access desktop auth handoff state");
        }
        // Copied, not taken, so the handoff stays pending for the desktop-bridge page to consume.
        pending = *guard;
    }
    if (!pending) {
        return std::optional<std::string>();
    }
    auto page = build_desktop_bridge_url(get_workspace_state(app).start_url, pending->next);
    if (!page) {
        return sarvo::fail(std::move(page.error()));
    }
    return std::optional<std::string>(std::move(*page));
}

} // namespace brindlow
