/*
 * Defines the application's single capability, the fixed list of commands it grants, and the
 * resolution of a capability into an AccessGrant. app_capability returns the declared record as
 * plain texts; build_access_grant_from parses its window and web view globs and remote URL
 * patterns, builds one origin list, turns it into one entry per origin, and gives every command in
 * k_granted_commands a copy of those entries. Any pattern that fails to parse stops the whole
 * resolution and returns the parse error. build_access_grant runs this on the constant capability
 * and turns a failure into a ContextBuildError, the same way build_app_context_from does for
 * texts.capability.
 */
#include "config/capability.hpp"

#include "config/context_build_error.hpp"

#include <memory>
#include <string_view>

namespace brindlow {

namespace {

// This table alone decides which commands get a row in the grant; adding or removing a name here
// changes both granted_commands and the grant itself, with no parsing or checking at this point.
constexpr std::string_view k_granted_commands[] = {"plugin:app|bundle_type",
                                                   "plugin:app|identifier",
                                                   "plugin:app|name",
                                                   "plugin:app|register_listener",
                                                   "plugin:app|remove_listener",
                                                   "plugin:app|sarvo_version",
                                                   "plugin:app|version",
                                                   "plugin:event|emit",
                                                   "plugin:event|emit_to",
                                                   "plugin:event|listen",
                                                   "plugin:event|unlisten",
                                                   "plugin:image|from_bytes",
                                                   "plugin:image|from_path",
                                                   "plugin:image|new",
                                                   "plugin:image|rgba",
                                                   "plugin:image|size",
                                                   "plugin:menu|append",
                                                   "plugin:menu|create_default",
                                                   "plugin:menu|get",
                                                   "plugin:menu|insert",
                                                   "plugin:menu|is_checked",
                                                   "plugin:menu|is_enabled",
                                                   "plugin:menu|items",
                                                   "plugin:menu|new",
                                                   "plugin:menu|popup",
                                                   "plugin:menu|prepend",
                                                   "plugin:menu|remove",
                                                   "plugin:menu|remove_at",
                                                   "plugin:menu|set_accelerator",
                                                   "plugin:menu|set_as_app_menu",
                                                   "plugin:menu|set_as_help_menu_for_nsapp",
                                                   "plugin:menu|set_as_window_menu",
                                                   "plugin:menu|set_as_windows_menu_for_nsapp",
                                                   "plugin:menu|set_checked",
                                                   "plugin:menu|set_enabled",
                                                   "plugin:menu|set_icon",
                                                   "plugin:menu|set_text",
                                                   "plugin:menu|text",
                                                   "plugin:path|basename",
                                                   "plugin:path|dirname",
                                                   "plugin:path|extname",
                                                   "plugin:path|is_absolute",
                                                   "plugin:path|join",
                                                   "plugin:path|normalize",
                                                   "plugin:path|resolve",
                                                   "plugin:path|resolve_directory",
                                                   "plugin:resources|close",
                                                   "plugin:tray|get_by_id",
                                                   "plugin:tray|new",
                                                   "plugin:tray|remove_by_id",
                                                   "plugin:tray|set_icon",
                                                   "plugin:tray|set_icon_as_template",
                                                   "plugin:tray|set_menu",
                                                   "plugin:tray|set_show_menu_on_left_click",
                                                   "plugin:tray|set_temp_dir_path",
                                                   "plugin:tray|set_title",
                                                   "plugin:tray|set_tooltip",
                                                   "plugin:tray|set_visible",
                                                   "plugin:webview|get_all_webviews",
                                                   "plugin:webview|internal_toggle_devtools",
                                                   "plugin:webview|webview_position",
                                                   "plugin:webview|webview_size",
                                                   "plugin:window|available_monitors",
                                                   "plugin:window|current_monitor",
                                                   "plugin:window|cursor_position",
                                                   "plugin:window|get_all_windows",
                                                   "plugin:window|inner_position",
                                                   "plugin:window|inner_size",
                                                   "plugin:window|internal_toggle_maximize",
                                                   "plugin:window|is_always_on_top",
                                                   "plugin:window|is_closable",
                                                   "plugin:window|is_decorated",
                                                   "plugin:window|is_enabled",
                                                   "plugin:window|is_focused",
                                                   "plugin:window|is_fullscreen",
                                                   "plugin:window|is_maximizable",
                                                   "plugin:window|is_maximized",
                                                   "plugin:window|is_minimizable",
                                                   "plugin:window|is_minimized",
                                                   "plugin:window|is_resizable",
                                                   "plugin:window|is_visible",
                                                   "plugin:window|monitor_from_point",
                                                   "plugin:window|outer_position",
                                                   "plugin:window|outer_size",
                                                   "plugin:window|primary_monitor",
                                                   "plugin:window|scale_factor",
                                                   "plugin:window|theme",
                                                   "plugin:window|title"};

} // namespace

AppCapability app_capability() {
    AppCapability capability;
    // These texts stay unparsed here; build_access_grant_from parses them as globs, and a text
    // that does not parse makes the whole grant fail.
    capability.window_patterns = {"main", "timer"};
    // Setting local_pages puts a LocalOrigin at the front of every row's entries.
    capability.local_pages = true;
    capability.remote_patterns = {"https://brindlow.example/*", "https://www.brindlow.example/*",
                                  "http://localhost:3000/*"};
    // build_access_grant_from never reads permission_refs; the commands come from
    // k_granted_commands whatever this holds.
    capability.permission_refs = {"core:default"};
    return capability;
}

std::vector<std::string> granted_commands() {
    // Each call builds a fresh vector, copying every string_view from the table into its own
    // std::string in table order.
    return {std::begin(k_granted_commands), std::end(k_granted_commands)};
}

sarvo::Result<sarvo::AccessGrant> build_access_grant_from(const AppCapability& capability) {
    // Parses every text in order and stops at the first failure, so on error no partial list is
    // returned; an empty input list yields an empty, successful list.
    const auto parse_globs =
        [](const std::vector<std::string>& texts) -> sarvo::Result<std::vector<sarvo::Glob>> {
        std::vector<sarvo::Glob> globs;
        for (const std::string& text : texts) {
            auto glob = sarvo::Glob::parse(text);
            if (!glob) {
                return sarvo::fail("window pattern \"" + text + "\": " + glob.error());
            }
            globs.push_back(std::move(*glob));
        }
        return globs;
    };
    // Windows are parsed before web views, so a bad window pattern is reported even when a web
    // view pattern is also bad.
    auto windows = parse_globs(capability.window_patterns);
    if (!windows) {
        return sarvo::fail(std::move(windows.error()));
    }
    // app_capability sets no webview_patterns, so here this yields an empty list and its entries
    // name no web views.
    auto webviews = parse_globs(capability.webview_patterns);
    if (!webviews) {
        return sarvo::fail(std::move(webviews.error()));
    }

    // Origins are collected in entry order: the local one first when enabled, then each remote
    // pattern in the order given.
    std::vector<sarvo::GrantOrigin> origins;
    if (capability.local_pages) {
        origins.emplace_back(sarvo::LocalOrigin{});
    }
    for (const std::string& text : capability.remote_patterns) {
        // A remote text that fails to parse ends the resolution with its own text in the message,
        // so no grant is ever built with only some origins.
        auto pattern = sarvo::urlpattern::UrlPattern::parse(text);
        if (!pattern) {
            return sarvo::fail("remote URL pattern \"" + text + "\": " + pattern.error());
        }
        // The parsed pattern goes behind a shared_ptr, so each copy of this origin in a later row
        // copies the pointer and not the pattern; the original text is kept beside it.
        origins.emplace_back(sarvo::RemoteOrigin{
            std::make_shared<const sarvo::urlpattern::UrlPattern>(std::move(*pattern)), text});
    }

    // Exactly one entry per origin, each carrying the full window and web view glob lists; for
    // app_capability that is 1 local plus 3 remote, so 4 entries with windows "main" and "timer".
    std::vector<sarvo::GrantEntry> entries;
    entries.reserve(origins.size());
    for (const sarvo::GrantOrigin& origin : origins) {
        // The glob vectors are copied into every entry, not moved, because the same lists are
        // needed for each origin.
        entries.push_back(sarvo::GrantEntry{origin, *windows, *webviews, std::nullopt});
    }
    sarvo::AccessGrant grant;
    // Every command gets its own copy of the same entries vector; with the table above and
    // app_capability, each row holds the 4 entries built just before.
    for (const std::string_view command : k_granted_commands) {
        grant.allowed.emplace(std::string(command), entries);
    }
    return grant;
}

// Meant for the constant capability, whose patterns are fixed texts; a parse failure here can only
// come from a changed constant.
sarvo::AccessGrant build_access_grant() {
    auto grant = build_access_grant_from(app_capability());
    if (!grant) {
        // The error text is passed as both the message and the detail, the same pairing
        // build_app_context_from uses for its grant.
        throw ContextBuildError(grant.error(), grant.error());
    }
    // Moves the grant out of the Result so its rows and entries are not copied again.
    return std::move(*grant);
}

} // namespace brindlow
