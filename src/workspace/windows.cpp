/*
 * Creates, finds and steers the app's webview windows: a main window and a small timer window,
 * each found by its label. create_window parses the URL, adds the page bridge script filled with
 * the state's protocol, and sizes the window according to its label. ensure_main_window returns
 * the existing main window, or opens one at the page given by the state's main_window_page
 * callback, falling back to start_url plus "/login". The navigation helpers all go through
 * ensure_main_window and then focus_window. Parse and platform errors are passed back as failures
 * rather than thrown.
 */
#include "brindlow/workspace/windows.hpp"

#include "brindlow/workspace/app_urls.hpp"
#include "brindlow/workspace/workspace_state.hpp"
#include "resources/page_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace brindlow {

sarvo::Result<sarvo::Window> create_window(const sarvo::AppHandle& app, std::string_view label,
                                           std::string_view title, std::string_view url,
                                           AlwaysOnTop always_on_top) {
    // Per-app state read through the handle; it supplies the protocol for the bridge script.
    const WorkspaceState& state = get_workspace_state(app);
    auto parsed = sarvo::url::parse(url);
    if (!parsed) {
        return sarvo::fail(std::move(parsed.error()));
    }
    sarvo::WindowBuilder builder(app, std::string(label), std::move(*parsed));
    builder.title(std::string(title))
        .initialization_script(filled_page_bridge_script(state.protocol));
    // The size is chosen by label alone. Any label other than the main one gets the small
    // timer-sized window.
    if (label == k_main_window_label) {
        // The main window is never always on top, whatever the caller asks.
        builder.inner_size(1400, 920).min_inner_size(1080, 680);
    } else {
        // Only non-main windows honour always_on_top, and then only when it is AlwaysOnTop::on.
        builder.inner_size(360, 380).min_inner_size(260, 220).always_on_top(always_on_top ==
                                                                            AlwaysOnTop::on);
    }
    return builder.build();
}

sarvo::Result<sarvo::Window> ensure_main_window(const sarvo::AppHandle& app) {
    // An existing main window is returned as it is, without being navigated or focused.
    if (auto existing = app.get_window(k_main_window_label)) {
        return *existing;
    }
    const WorkspaceState& state = get_workspace_state(app);
    // The callback is optional. Without one, the result is an empty optional, handled the same way
    // as a callback that returns no page. A failing callback ends the call.
    sarvo::Result<std::optional<std::string>> other_page =
        state.main_window_page ? state.main_window_page(app) : std::optional<std::string>();
    if (!other_page) {
        return sarvo::fail(std::move(other_page.error()));
    }
    // A page given by the callback is used verbatim. Otherwise the window opens at start_url
    // joined with "/login", and that build can fail too.
    auto first_page = *other_page ? sarvo::Result<std::string>(std::move(**other_page))
                                  : build_app_url(state.start_url, "/login");
    if (!first_page) {
        return sarvo::fail(std::move(first_page.error()));
    }
    return create_window(app, k_main_window_label, "Brindlow", *first_page, AlwaysOnTop::off);
}

// Returns true on success and a failure otherwise. It never returns false.
sarvo::Result<bool> navigate_main(const sarvo::AppHandle& app, std::string_view path) {
    auto main = ensure_main_window(app);
    if (!main) {
        return sarvo::fail(std::move(main.error()));
    }
    auto text = build_app_url(get_workspace_state(app).start_url, path);
    if (!text) {
        return sarvo::fail(std::move(text.error()));
    }
    auto url = sarvo::url::parse(*text);
    if (!url) {
        return sarvo::fail(std::move(url.error()));
    }
    // The main window is navigated even if it was just created at another page, so the path given
    // here wins.
    if (auto sent = main->navigate(*url); !sent) {
        return sarvo::fail(std::move(sent.error()));
    }
    focus_window(*main);
    return true;
}

void focus_window(const sarvo::Window& window) {
    // Each request is independent: a window that cannot be shown may still take focus.
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus();
}

// The path goes through normalize_path with "/" as the second argument before navigation.
sarvo::Result<bool> open_workspace_path(const sarvo::AppHandle& app, std::string_view path) {
    return navigate_main(app, normalize_path(path, "/"));
}

sarvo::Result<bool> open_desktop_home(const sarvo::AppHandle& app) {
    return navigate_main(app, "/");
}

// An open timer window is only focused, not reloaded or renavigated.
sarvo::Result<bool> open_timer_window(const sarvo::AppHandle& app) {
    if (auto existing = app.get_window(k_timer_window_label)) {
        focus_window(*existing);
        return true;
    }
    auto url = build_app_url(get_workspace_state(app).start_url, "/desktop/timer-window");
    if (!url) {
        return sarvo::fail(std::move(url.error()));
    }
    auto timer = create_window(app, k_timer_window_label, "Brindlow Timer", *url, AlwaysOnTop::on);
    if (!timer) {
        return sarvo::fail(std::move(timer.error()));
    }
    focus_window(*timer);
    return true;
}

// Returns false, not a failure, when no timer window is open. The window is never created here.
sarvo::Result<bool> set_timer_window_content_size(const sarvo::AppHandle& app, double width,
                                                  double height) {
    auto timer = app.get_window(k_timer_window_label);
    if (!timer) {
        return false;
    }
    // std::round rounds halves away from zero; the clamps then keep the size usable.
    const double w = std::clamp(std::round(width), 260.0, 560.0);
    // Worked example: a width of 259.5 rounds to 260 and stays 260; a width of 1000 clamps to 560;
    // a height of 100.4 rounds to 100 and clamps up to 220.
    const double h = std::clamp(std::round(height), 220.0, 900.0);
    if (auto sent = timer->set_inner_size(sarvo::LogicalSize{w, h}); !sent) {
        return sarvo::fail(std::move(sent.error()));
    }
    return true;
}

} // namespace brindlow
