/*
 * Builds one window's GTK menu bar from a Menu: each submenu becomes a top item with a popup, and
 * its entries become text or predefined menu items wired to "activate". Each connected item owns a
 * heap action (TextAction or PredefinedAction), which delete_action frees when that handler is
 * disconnected. Text items post their id to the runtime's events as a later task. Predefined items
 * run at once through run_predefined, acting on the origin window (about, minimize, close, editing
 * commands), on every window the runtime lists (hide, show all), or on the runtime itself (quit).
 */
#include "menu_bar.hpp"

#include "gtk_runtime.hpp"
#include "gtk_support.hpp"
#include "gtk_window.hpp"
#include "sarvo/base/failure.hpp"

#include <string>
#include <variant>
#include <vector>
#include <webkit2/webkit2.h>

namespace sarvo::gtk {
namespace {

// What one text item delivers.
struct TextAction {
    GtkRuntime* runtime;
    // Held by value, so the action does not depend on the TextItem it was built from.
    std::string id;
};

// What one predefined item does, in the window whose menu bar holds it.
struct PredefinedAction {
    GtkRuntime* runtime;
    GtkNativeWindow* window;
    PredefinedItem item;
};

// Maps the six editing items to WebKit editing commands. Every other item yields nullptr, so
// run_predefined does nothing more for it.
const char* editing_command(PredefinedItem item) {
    switch (item) {
    case PredefinedItem::undo:
        return WEBKIT_EDITING_COMMAND_UNDO;
    case PredefinedItem::redo:
        return WEBKIT_EDITING_COMMAND_REDO;
    case PredefinedItem::cut:
        return WEBKIT_EDITING_COMMAND_CUT;
    case PredefinedItem::copy:
        return WEBKIT_EDITING_COMMAND_COPY;
    case PredefinedItem::paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
    case PredefinedItem::select_all:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
        return nullptr;
    }
}

void run_predefined(GtkRuntime& runtime, PredefinedItem item, GtkNativeWindow& origin) {
    // Taken as a local vector before any window is iconified or shown, so the loops below walk a
    // fixed set.
    const std::vector<GtkNativeWindow*> windows = runtime.windows();
    switch (item) {
    case PredefinedItem::about: {
        const std::string name = runtime.product_name();
        const std::string title = "About " + name;
        gtk_show_about_dialog(origin.gtk_window(), "program-name", name.c_str(), "version",
                              runtime.context().config.version.c_str(), "title", title.c_str(),
                              nullptr);
        return;
    }
    case PredefinedItem::hide:
        for (GtkNativeWindow* window : windows) {
            // gtk_window() is null for a window whose widgets are gone; such windows are skipped.
            if (GtkWindow* native = window->gtk_window()) {
                gtk_window_iconify(native);
            }
        }
        return;
    case PredefinedItem::show_all:
        for (GtkNativeWindow* window : windows) {
            if (GtkWindow* native = window->gtk_window()) {
                // Show, then deiconify, then present: a hidden window becomes visible, a minimized
                // one is restored, and the result is raised.
                gtk_widget_show(GTK_WIDGET(native));
                gtk_window_deiconify(native);
                gtk_window_present(native);
            }
        }
        return;
    case PredefinedItem::quit:
        runtime.exit(0);
        return;
    case PredefinedItem::minimize:
        if (GtkWindow* native = origin.gtk_window()) {
            gtk_window_iconify(native);
        }
        return;
    case PredefinedItem::close_window:
        (void)origin.close();
        return;
    // Items not handled above fall through to the editing-command lookup, which ignores any that
    // have no command.
    default:
        break;
    }
    if (const char* command = editing_command(item); command != nullptr) {
        if (WebKitWebView* view = origin.web_view()) {
            webkit_web_view_execute_editing_command(view, command);
        }
    }
}

void on_text_item(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<TextAction*>(data);
    // The lambda captures the events reference and a copy of the id, not the action, because
    // replacing the menu can destroy the item and free the action before the posted task runs.
    RuntimeEvents& events = action->runtime->events();
    // Delivered after the activation, so the handler may replace the menu or close windows.
    action->runtime->post([&events, id = action->id] { events.on_menu_item(id); });
}

void on_predefined_item(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<PredefinedAction*>(data);
    // The catch keeps an exception from leaving this handler into GTK's C signal emission.
    try {
        run_predefined(*action->runtime, action->item, *action->window);
    } catch (...) {
        report_caught_failure("a menu action");
    }
}

// The destroy notify given to g_signal_connect_data: it deletes the action as type T when the
// handler is disconnected, such as when the item widget is destroyed.
template <class T> void delete_action(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

struct PredefinedLook {
    std::string title;
    bool enabled = true;
    guint key = 0; // shortcut shown next to the title
    GdkModifierType modifiers = GdkModifierType(0);
};

// Gives the title, enabled flag and shortcut of each predefined item, with `name` being the
// product name. For example, quit with name "Demo" gives "Quit Demo" with Ctrl+Q. Services and
// hide others come out disabled, so build_predefined_item connects no handler to them.
PredefinedLook predefined_look(PredefinedItem item, const std::string& name) {
    switch (item) {
    case PredefinedItem::separator:
        return {};
    case PredefinedItem::about:
        return {"About " + name};
    case PredefinedItem::services:
        return {"Services", false};
    case PredefinedItem::hide:
        return {"Hide " + name};
    case PredefinedItem::hide_others:
        return {"Hide Others", false};
    case PredefinedItem::show_all:
        return {"Show All"};
    case PredefinedItem::quit:
        return {"Quit " + name, true, GDK_KEY_q, GDK_CONTROL_MASK};
    case PredefinedItem::undo:
        return {"Undo", true, GDK_KEY_z, GDK_CONTROL_MASK};
    case PredefinedItem::redo:
        return {"Redo", true, GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
    case PredefinedItem::cut:
        return {"Cut", true, GDK_KEY_x, GDK_CONTROL_MASK};
    case PredefinedItem::copy:
        return {"Copy", true, GDK_KEY_c, GDK_CONTROL_MASK};
    case PredefinedItem::paste:
        return {"Paste", true, GDK_KEY_v, GDK_CONTROL_MASK};
    case PredefinedItem::select_all:
        return {"Select All", true, GDK_KEY_a, GDK_CONTROL_MASK};
    case PredefinedItem::minimize:
        return {"Minimize"};
    case PredefinedItem::close_window:
        return {"Close Window"};
    }
    // Reached only for a value outside the listed enumerators, which gets an empty, enabled look.
    return {};
}

// A predefined item: its title, enabled state and shortcut from `predefined_look`, its action
// from `run_predefined` when it is enabled.
GtkWidget* build_predefined_item(GtkRuntime& runtime, GtkNativeWindow& window, PredefinedItem item,
                                 const std::string& name) {
    if (item == PredefinedItem::separator) {
        return gtk_separator_menu_item_new();
    }
    const PredefinedLook look = predefined_look(item, name);
    GtkWidget* widget = gtk_menu_item_new_with_label(look.title.c_str());
    gtk_widget_set_sensitive(widget, look.enabled);
    if (look.key != 0) {
        // The child of a label menu item is its label; only an accel label can display a shortcut.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
        if (item == PredefinedItem::quit) {
            // Quit is the one shortcut the menu itself handles; the editing shortcuts stay with
            // the web view, so pages still see those keys.
            gtk_widget_add_accelerator(widget, "activate", window.accel_group(), look.key,
                                       look.modifiers, GTK_ACCEL_VISIBLE);
        } else if (GTK_IS_ACCEL_LABEL(label)) {
            // This only displays the shortcut: no accelerator is added, so the menu does not take
            // the keystroke.
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), look.key, look.modifiers);
        }
    }
    // A disabled item gets no handler, and so no action to free.
    if (look.enabled) {
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_predefined_item),
                              new PredefinedAction{&runtime, &window, item},
                              &delete_action<PredefinedAction>, GConnectFlags(0));
    }
    return widget;
}

// An item of the application's own: its title and enabled state; a click delivers its id.
GtkWidget* build_text_item(GtkRuntime& runtime, const TextItem& text) {
    GtkWidget* widget = gtk_menu_item_new_with_label(text.title.c_str());
    gtk_widget_set_sensitive(widget, text.enabled);
    // Unlike predefined items, a text item gets its handler and action even when it is disabled.
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_text_item),
                          new TextAction{&runtime, text.id}, &delete_action<TextAction>,
                          GConnectFlags(0));
    return widget;
}

} // namespace

// The submenus in order, each with its items in order.
GtkWidget* build_menu_bar(GtkRuntime& runtime, GtkNativeWindow& window, const Menu& menu) {
    const std::string name = runtime.product_name();
    GtkWidget* bar = gtk_menu_bar_new();
    for (const Submenu& submenu : menu.submenus) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
        gtk_widget_set_sensitive(top, submenu.enabled);
        GtkWidget* popup = gtk_menu_new();
        for (const MenuItem& entry : submenu.items) {
            // Any entry that is not a TextItem is read as a PredefinedItem.
            const auto* text = std::get_if<TextItem>(&entry);
            GtkWidget* widget =
                text != nullptr
                    ? build_text_item(runtime, *text)
                    : build_predefined_item(runtime, window, std::get<PredefinedItem>(entry), name);
            gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), popup);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    // Shows every child now; the bar is returned with no parent, ready for install_menu_bar.
    gtk_widget_show_all(bar);
    return bar;
}

} // namespace sarvo::gtk
