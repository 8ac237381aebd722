#pragma once

// The setup hook: brings the application up once the event loop is ready.

#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"

namespace brindlow {

// Installs the menu, starts the logger and the loopback sign-in bridge, applies the sign-in
// return links of the launch, subscribes to links that arrive while running, and finds or
// creates the main window. Fails (before any window opens) when the menu or the bridge cannot
// be set up. Once, on the main thread.
[[nodiscard]] sarvo::Status setup_app(sarvo::App& app);

} // namespace brindlow
