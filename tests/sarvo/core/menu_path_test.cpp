// The menu builders and the folder lookups.

#include "sarvo/core/menu.hpp"
#include "sarvo/core/path.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace sarvo {
namespace {

// The items come back in the order the builder calls were chained, and the text item is expected
// with `true` as its third field even though `text` was given only an id and a title.
TEST(MenuBuilders, SubmenuKeepsItemsInOrder) {
    auto submenu = SubmenuBuilder("App")
                       .about()
                       .separator()
                       .text("check-for-updates", "Check for Updates\u2026")
                       .services()
                       .hide()
                       .hide_others()
                       .show_all()
                       .quit()
                       .build();
    // Streaming `error()` makes a failed build print the builder's own message.
    ASSERT_TRUE(submenu) << submenu.error();
    EXPECT_EQ(submenu->title, "App");
    EXPECT_TRUE(submenu->enabled);
    EXPECT_EQ(submenu->items,
              (std::vector<MenuItem>{PredefinedItem::about, PredefinedItem::separator,
                                     TextItem{"check-for-updates", "Check for Updates\u2026", true},
                                     PredefinedItem::services, PredefinedItem::hide,
                                     PredefinedItem::hide_others, PredefinedItem::show_all,
                                     PredefinedItem::quit}));
}

// Three refusals are checked: an empty id, reported with the item's title and its submenu's title;
// an id repeated within one submenu; and a menu with no submenus.
TEST(MenuBuilders, ItemIdsMustBeNonEmptyAndUnique) {
    auto empty_id = SubmenuBuilder("App").text("", "Nameless").build();
    ASSERT_FALSE(empty_id);
    EXPECT_EQ(empty_id.error(), "the menu item `Nameless` in `App` has an empty id");

    auto twice = SubmenuBuilder("App").text("a", "A").text("a", "B").build();
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "the menu item id `a` is used twice");

    // Each submenu builds on its own; the clash on `same` is found only when `MenuBuilder` joins
    // them, with the same message as a clash within one submenu.
    auto first = SubmenuBuilder("One").text("same", "1").build();
    auto second = SubmenuBuilder("Two").text("same", "2").build();
    ASSERT_TRUE(first && second);
    auto menu = MenuBuilder().submenu(*first).submenu(*second).build();
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error(), "the menu item id `same` is used twice");

    auto none = MenuBuilder().build();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "a menu needs at least one submenu");
}

TEST(MenuBuilders, MenuKeepsSubmenusInOrder) {
    // The Edit chain gives seven items, undo through select_all with one separator, and both
    // builders are built only inside the `submenus` call.
    auto edit = SubmenuBuilder("Edit").undo().redo().separator().cut().copy().paste().select_all();
    auto window = SubmenuBuilder("Window").minimize().separator().close_window();
    auto menu = MenuBuilder().submenus({*edit.build(), *window.build()}).build();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->submenus.size(), 2U);
    EXPECT_EQ(menu->submenus[0].title, "Edit");
    EXPECT_EQ(menu->submenus[0].items.size(), 7U);
    EXPECT_EQ(menu->submenus[1].items,
              (std::vector<MenuItem>{PredefinedItem::minimize, PredefinedItem::separator,
                                     PredefinedItem::close_window}));
}

// Sets or unsets HOME for one test and restores it.
class HomeOverride {
public:
    // The old value is read before HOME changes, so the destructor can put it back. An empty
    // optional unsets HOME, and an engaged empty string sets it to an empty value.
    explicit HomeOverride(std::optional<std::string> value) {
        if (const char* old = std::getenv("HOME")) {
            m_old = old;
        }
        if (value) {
            setenv("HOME", value->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    ~HomeOverride() {
        // If HOME was unset at construction, unsetting it again restores that state, whatever the
        // test did in between.
        if (m_old) {
            setenv("HOME", m_old->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

private:
    std::optional<std::string> m_old;
};

// The resolver joins the home folder, a fixed Library subfolder and the identifier: /home/tester
// plus org.example.app gives /home/tester/Library/Logs/org.example.app.
TEST(Folders, AreNamedAfterTheIdentifierUnderTheHomeFolder) {
    HomeOverride home(std::string("/home/tester"));
    PathResolver resolver("org.example.app");
    EXPECT_EQ(resolver.app_log_dir().value(), "/home/tester/Library/Logs/org.example.app");
    EXPECT_EQ(resolver.app_data_dir().value(),
              "/home/tester/Library/Application Support/org.example.app");
}

TEST(Folders, WithoutHomeTheUserDatabaseGivesTheHomeFolder) {
    // The first value leaves HOME unset and the second sets it empty; in both cases the lookup
    // must still yield a non-empty absolute folder.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional(std::string())}) {
        SCOPED_TRACE(value ? "HOME empty" : "HOME unset");
        HomeOverride home(value);
        auto found = PathResolver::home_dir();
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(found->empty());
        EXPECT_NE(*found, "");
        EXPECT_TRUE(found->is_absolute());
    }
}

} // namespace
} // namespace sarvo
