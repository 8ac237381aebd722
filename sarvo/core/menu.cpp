/*
 * Builders collect submenus and their items, and `build` checks that every text item has a
 * non-empty id that no other text item in the same check uses, returning a copy of what was
 * collected or the first failure text. Both builds share `check_items`, which adds ids to a set
 * the caller owns: `SubmenuBuilder::build` passes a fresh set for its one submenu, while
 * `MenuBuilder::build` passes one set through every submenu, so ids must be unique across the
 * whole menu. Both builds are const and leave the builder as it was, so they can be called again.
 * `to_string` gives each predefined item its enumerator name.
 */
#include "sarvo/core/menu.hpp"

#include <set>

namespace sarvo {

namespace {

// Checks the text items of `submenu` and adds their ids to `seen`.
Status check_items(const Submenu& submenu, std::set<std::string>& seen) {
    for (const MenuItem& item : submenu.items) {
        // Predefined items carry no id, so `get_if` yields null for them and they are skipped.
        const auto* text = std::get_if<TextItem>(&item);
        if (text == nullptr) {
            continue;
        }
        if (text->id.empty()) {
            return fail("the menu item `" + text->title + "` in `" + submenu.title +
                        "` has an empty id");
        }
        // `second` is false when the id was already in `seen`; with the menu-wide set, an id
        // `save` in two submenus fails here on the second one.
        if (!seen.insert(text->id).second) {
            return fail("the menu item id `" + text->id + "` is used twice");
        }
    }
    return {};
}

} // namespace

SubmenuBuilder& SubmenuBuilder::text(std::string id, std::string title) {
    // A text item added here always starts enabled.
    m_submenu.items.emplace_back(TextItem{std::move(id), std::move(title), true});
    return *this;
}

SubmenuBuilder& SubmenuBuilder::item(PredefinedItem predefined) {
    m_submenu.items.emplace_back(predefined);
    return *this;
}

Result<Submenu> SubmenuBuilder::build() const {
    std::set<std::string> seen;
    // Only this submenu is checked; a clash with another submenu's ids shows up only in
    // `MenuBuilder::build`.
    if (Status checked = check_items(m_submenu, seen); !checked) {
        return fail(checked.error());
    }
    return m_submenu;
}

MenuBuilder& MenuBuilder::submenu(Submenu submenu) {
    m_menu.submenus.push_back(std::move(submenu));
    return *this;
}

// Appended after any submenus already added, keeping the vector's order.
MenuBuilder& MenuBuilder::submenus(std::vector<Submenu> submenus) {
    for (auto& submenu : submenus) {
        m_menu.submenus.push_back(std::move(submenu));
    }
    return *this;
}

Result<Menu> MenuBuilder::build() const {
    // Checked before the items, so an empty menu fails even though a submenu with no items passes.
    if (m_menu.submenus.empty()) {
        return fail("a menu needs at least one submenu");
    }
    std::set<std::string> seen;
    for (const Submenu& submenu : m_menu.submenus) {
        if (Status checked = check_items(submenu, seen); !checked) {
            return fail(checked.error());
        }
    }
    return m_menu;
}

std::string_view to_string(PredefinedItem item) {
    switch (item) {
    case PredefinedItem::separator:
        return "separator";
    case PredefinedItem::about:
        return "about";
    case PredefinedItem::services:
        return "services";
    case PredefinedItem::hide:
        return "hide";
    case PredefinedItem::hide_others:
        return "hide_others";
    case PredefinedItem::show_all:
        return "show_all";
    case PredefinedItem::quit:
        return "quit";
    case PredefinedItem::undo:
        return "undo";
    case PredefinedItem::redo:
        return "redo";
    case PredefinedItem::cut:
        return "cut";
    case PredefinedItem::copy:
        return "copy";
    case PredefinedItem::paste:
        return "paste";
    case PredefinedItem::select_all:
        return "select_all";
    case PredefinedItem::minimize:
        return "minimize";
    case PredefinedItem::close_window:
        return "close_window";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "unknown";
}

} // namespace sarvo
