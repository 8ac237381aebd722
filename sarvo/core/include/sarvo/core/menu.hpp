#pragma once

// The menu model: submenus of text items, separators and the system's predefined items.
// Built on the main thread and installed as the application menu through `AppHandle`.

#include "sarvo/base/result.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sarvo {

// The system's predefined items; each does its standard action inside the shell.
enum class PredefinedItem {
    separator,
    about,
    services,
    hide,
    hide_others,
    show_all,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    minimize,
    close_window,
};

// An item of the application's own: activating it delivers `id` to the menu-event handler.
struct TextItem {
    std::string id;
    std::string title;
    bool enabled = true;
    bool operator==(const TextItem&) const = default;
};

using MenuItem = std::variant<TextItem, PredefinedItem>;

struct Submenu {
    std::string title;
    bool enabled = true;
    std::vector<MenuItem> items;
    bool operator==(const Submenu&) const = default;
};

struct Menu {
    std::vector<Submenu> submenus;
    bool operator==(const Menu&) const = default;
};

// What the menu-event handler receives: the id of the activated text item.
struct MenuEvent {
    std::string id;
};

// Builds one submenu: items are appended in call order. `build` checks the items.
class SubmenuBuilder {
public:
    explicit SubmenuBuilder(std::string title) { m_submenu.title = std::move(title); }

    // A text item of the application's own: enabled, no key equivalent.
    SubmenuBuilder& text(std::string id, std::string title);
    SubmenuBuilder& separator() { return item(PredefinedItem::separator); }
    // One of the system's predefined items.
    SubmenuBuilder& item(PredefinedItem predefined);
    SubmenuBuilder& about() { return item(PredefinedItem::about); }
    SubmenuBuilder& services() { return item(PredefinedItem::services); }
    SubmenuBuilder& hide() { return item(PredefinedItem::hide); }
    SubmenuBuilder& hide_others() { return item(PredefinedItem::hide_others); }
    SubmenuBuilder& show_all() { return item(PredefinedItem::show_all); }
    SubmenuBuilder& quit() { return item(PredefinedItem::quit); }
    SubmenuBuilder& undo() { return item(PredefinedItem::undo); }
    SubmenuBuilder& redo() { return item(PredefinedItem::redo); }
    SubmenuBuilder& cut() { return item(PredefinedItem::cut); }
    SubmenuBuilder& copy() { return item(PredefinedItem::copy); }
    SubmenuBuilder& paste() { return item(PredefinedItem::paste); }
    SubmenuBuilder& select_all() { return item(PredefinedItem::select_all); }
    SubmenuBuilder& minimize() { return item(PredefinedItem::minimize); }
    SubmenuBuilder& close_window() { return item(PredefinedItem::close_window); }

    // Fails when a text item has an empty id, or when two text items share an id.
    [[nodiscard]] Result<Submenu> build() const;

private:
    Submenu m_submenu;
};

// Builds the menu bar from built submenus, in order.
class MenuBuilder {
public:
    MenuBuilder& submenu(Submenu submenu);
    MenuBuilder& submenus(std::vector<Submenu> submenus);
    // Fails when the menu has no submenu, or when two text items anywhere share an id (a menu
    // event carries only the id, so ids must tell items apart).
    [[nodiscard]] Result<Menu> build() const;

private:
    Menu m_menu;
};

// The text of a predefined item's kind, for logs and tests ("separator", "about", ...).
std::string_view to_string(PredefinedItem item);

} // namespace sarvo
