#include "brindlow/app/setup_app.hpp"

#include "brindlow/app/app_state.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/signin/auth_return.hpp"
#include "brindlow/workspace/logger.hpp"
#include "brindlow/workspace/menu.hpp"
#include "brindlow/workspace/windows.hpp"
#include "sarvo/plugins/deep_link.hpp"

namespace brindlow {
namespace {

// Applies every sign-in return among the links the application was launched with, in order.
// A link that is not a sign-in return of our scheme is skipped; a failed apply is dropped
// without a word: the apply routine writes no line for any of its failures, so such a link
// leaves nothing in the log.
void apply_launch_links(const sarvo::AppHandle& app) {
    auto* deep_link = app.plugin<sarvo::plugins::DeepLink>();
    if (deep_link == nullptr) {
        return;
    }
    auto links = deep_link->get_current();
    if (!links || !*links) {
        return;
    }
    for (const sarvo::url::Url& link : **links) {
        const AppState& state = get_app_state(app);
        if (std::optional<AuthHandoff> handoff = parse_auth_return(link.href(), state.protocol)) {
            (void)apply_desktop_auth_return(app, std::move(*handoff));
        }
    }
}

} // namespace

sarvo::Status setup_app(sarvo::App& app) {
    sarvo::AppHandle handle = app.handle();
    if (sarvo::Status menu = build_menu(handle); !menu) {
        return menu;
    }
    init_logger(handle);
    if (sarvo::Status bridge = start_auth_bridge(handle); !bridge) {
        return bridge;
    }
    apply_launch_links(handle);
    handle.listen(std::string(sarvo::plugins::k_deep_link_event),
                  [handle](const sarvo::Event& event) { handle_deep_link_event(handle, event); });
    // Without a main window the application still runs; the next operation that needs the
    // window creates it.
    (void)ensure_main_window(handle);
    return {};
}

} // namespace brindlow
