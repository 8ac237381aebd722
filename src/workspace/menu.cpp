/*
 * Builds the native application menu bar and reacts to its two custom items. build_menu assembles
 * three submenus (the application menu, Edit and Window), stops at the first builder error, and
 * installs the finished menu with set_menu. handle_menu_event compares an event's id with the same
 * constants used when building, so an item and its handler stay matched through one id.
 * dispatch_window_event makes sure the main window exists, creating it if needed, fires a DOM
 * CustomEvent with the given name in its page, and then brings that window forward.
 */
#include "brindlow/workspace/menu.hpp"

#include "brindlow/workspace/logger.hpp"
#include "brindlow/workspace/windows.hpp"
#include "sarvo/base/json.hpp"

#include <string>

namespace brindlow {

namespace {

// These ids are used both when the items are built and when their events are matched, so renaming
// one here renames both.
constexpr std::string_view k_check_for_updates_id = "check-for-updates";
constexpr std::string_view k_open_diagnostic_log_id = "open-diagnostic-log";
// The name of the CustomEvent fired in the main window's page when the update item is chosen.
constexpr std::string_view k_check_for_updates_event = "brindlow:desktop-check-for-updates";

// Wraps the text as {"message": text}, the metadata shape passed to write_log.
sarvo::Json message_meta(const std::string& text) {
    return sarvo::Json{{"message", text}};
}

} // namespace

sarvo::Status build_menu(const sarvo::AppHandle& app) {
    auto application = sarvo::SubmenuBuilder("Brindlow")
                           .about()
                           .separator()
                           .text(std::string(k_check_for_updates_id), "Check for Updates\u2026")
                           .text(std::string(k_open_diagnostic_log_id), "Open Diagnostic Log")
                           .separator()
                           .services()
                           .separator()
                           .hide()
                           .hide_others()
                           .show_all()
                           .separator()
                           .quit()
                           .build();
    // Each builder returns a result; the first failure is passed back, and no menu is installed at
    // all.
    if (!application) {
        return sarvo::fail(std::move(application.error()));
    }
    auto edit = sarvo::SubmenuBuilder("Edit")
                    .undo()
                    .redo()
                    .separator()
                    .cut()
                    .copy()
                    .paste()
                    .select_all()
                    .build();
    if (!edit) {
        return sarvo::fail(std::move(edit.error()));
    }
    auto window = sarvo::SubmenuBuilder("Window").minimize().separator().close_window().build();
    if (!window) {
        return sarvo::fail(std::move(window.error()));
    }
    // The submenus appear in the order they are added: application, Edit, Window.
    auto menu = sarvo::MenuBuilder()
                    .submenu(std::move(*application))
                    .submenu(std::move(*edit))
                    .submenu(std::move(*window))
                    .build();
    if (!menu) {
        return sarvo::fail(std::move(menu.error()));
    }
    return app.set_menu(std::move(*menu));
}

// Ids other than the two custom ones are ignored. Failures are only logged as WARN and are never
// passed back to the caller.
void handle_menu_event(const sarvo::AppHandle& app, const sarvo::MenuEvent& event) {
    if (event.id == k_check_for_updates_id) {
        write_log(app, "INFO", "main", "native menu check for updates");
        // Dispatching can create the main window if none is open, so a menu click may open it.
        if (auto sent = dispatch_window_event(app, k_check_for_updates_event); !sent) {
            write_log(app, "WARN", "main", "failed to dispatch native update check event",
                      message_meta(sent.error()));
        }
    } else if (event.id == k_open_diagnostic_log_id) {
        if (auto opened = open_log_file(app); !opened) {
            write_log(app, "WARN", "main", "failed to open diagnostic log from native menu",
                      message_meta(opened.error()));
        }
    }
}

sarvo::Status dispatch_window_event(const sarvo::AppHandle& app, std::string_view event_name) {
    auto main = ensure_main_window(app);
    if (!main) {
        return sarvo::fail(std::move(main.error()));
    }
    std::string script = "window.dispatchEvent(new CustomEvent(";
    // json_string_literal quotes and escapes the name, so the script gets a valid string literal
    // even for unusual names.
    script += sarvo::json_string_literal(event_name);
    script += "));";
    // Focus only follows a successful eval. On failure the window may already exist but is not
    // brought forward.
    if (auto sent = main->eval(std::move(script)); !sent) {
        return sarvo::fail(std::move(sent.error()));
    }
    focus_window(*main);
    return {};
}

} // namespace brindlow
