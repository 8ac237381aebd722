#pragma once

// The menu model: submenus of text items, separators and the system's predefined items.
// Built on the main thread and installed as the application menu through `AppHandle`.

#include "sarvo/base/result.hpp"

#include <string>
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

} // namespace sarvo
