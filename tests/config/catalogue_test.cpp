/*
 * Tests the permission catalogue from build_permission_catalogue. They check each manifest's key
 * order and counts, the naming of every command's allow- and deny- permission pair, the make-up of
 * core's default set, and what sets expand to in commands and scopes. The helpers gather names
 * into std::set, so a command named by several permissions counts once. The expected numbers are
 * tied together: 166 commands give 333 permissions, and the core default members across groups sum
 * to the 88 commands core:default expands to.
 */
#include "config/catalogue.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using brindlow::build_permission_catalogue;

// Union of the commands in every permission's allow and deny lists. A command named by both its
// allow- and its deny- permission counts once; that is why core:app shows 14 commands against 28
// permissions.
std::set<std::string> commands_of(const sarvo::CommandGroupManifest& manifest) {
    std::set<std::string> commands;
    for (const auto& [id, permission] : manifest.permissions) {
        commands.insert(permission.commands_allow.begin(), permission.commands_allow.end());
        commands.insert(permission.commands_deny.begin(), permission.commands_deny.end());
    }
    return commands;
}

// Full names of the allowed commands. In the cases below these take the form
// "plugin:<group>|<command>".
std::set<std::string> allowed_names(const sarvo::PermissionExpansion& expansion) {
    std::set<std::string> names;
    for (const sarvo::CommandRef& ref : expansion.allowed) {
        names.insert(ref.full_name());
    }
    return names;
}

TEST(PermissionCatalogue, ManifestsInByteOrderWithTheirCounts) {
    const sarvo::PermissionCatalogue catalogue = build_permission_catalogue();
    struct Case {
        std::string_view key;
        std::size_t commands;
        std::size_t permissions;
        std::size_t default_members;
    };
    // Most rows have twice as many permissions as commands, one allow and one deny each. opener
    // has 3 commands but 7 permissions, one more than the pairs; "core" has none of its own, only
    // a default set of nine members.
    const Case cases[] = {
        {"core", 0, 0, 9},           {"core:app", 14, 28, 7},
        {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
        {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
        {"core:resources", 1, 2, 1}, {"core:tray", 11, 22, 11},
        {"core:webview", 18, 36, 4}, {"core:window", 76, 152, 26},
        {"deep-link", 4, 8, 1},      {"opener", 3, 7, 3},
    };
    // The sizes must match first, because the loop advances the map iterator once per case without
    // its own end check.
    ASSERT_EQ(catalogue.manifests().size(), std::size(cases));
    auto it = catalogue.manifests().begin();
    std::size_t total_commands = 0;
    std::size_t total_permissions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(it->first, c.key); // map order is byte order: "core" before "core:app"
        const sarvo::CommandGroupManifest& manifest = it->second;
        EXPECT_EQ(commands_of(manifest).size(), c.commands);
        EXPECT_EQ(manifest.permissions.size(), c.permissions);
        // Every manifest, core included, must have a default set with the id "default" and an
        // empty description.
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->set_id, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_EQ(manifest.default_set->members.size(), c.default_members);
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.scope_schema.has_value());
        total_commands += c.commands;
        total_permissions += manifest.permissions.size();
        ++it;
    }
    // Sums of the rows above: 0+14+4+5+22+8+1+11+18+76+4+3 gives 166 commands, and the permission
    // counts add up to 333.
    EXPECT_EQ(total_commands, 166u);
    EXPECT_EQ(total_permissions, 333u);
}

TEST(PermissionCatalogue, EveryCommandHasItsAllowAndDenyPair) {
    const sarvo::PermissionCatalogue catalogue = build_permission_catalogue();
    for (const auto& [key, manifest] : catalogue.manifests()) {
        SCOPED_TRACE(key);
        bool seen_deny = false;
        for (const auto& [id, permission] : manifest.permissions) {
            // Each permission's stored id must equal its map key.
            EXPECT_EQ(permission.permission_id, id);
            EXPECT_FALSE(permission.description || permission.scope_deny || permission.platforms ||
                         permission.permission_version);
            // Byte order puts every "allow-" before every "deny-".
            if (id.starts_with("deny-")) {
                seen_deny = true;
            } else {
                EXPECT_FALSE(seen_deny) << id;
            }
        }
        // Worked example: the command set_show_menu_on_left_click becomes the suffix
        // set-show-menu-on-left-click, so its pair is allow-set-show-menu-on-left-click and
        // deny-set-show-menu-on-left-click. Command names themselves may not hold a hyphen.
        for (const std::string& command : commands_of(manifest)) {
            EXPECT_EQ(command.find('-'), std::string::npos);
            std::string suffix = command;
            std::replace(suffix.begin(), suffix.end(), '_', '-');
            const sarvo::CommandPermission* allow = catalogue.permission(key, "allow-" + suffix);
            const sarvo::CommandPermission* deny = catalogue.permission(key, "deny-" + suffix);
            ASSERT_NE(allow, nullptr) << command;
            ASSERT_NE(deny, nullptr) << command;
            // The allow permission names exactly its one command, denies nothing and carries no
            // scope. The deny permission mirrors it.
            EXPECT_EQ(allow->commands_allow, std::vector<std::string>{command});
            EXPECT_TRUE(allow->commands_deny.empty());
            EXPECT_FALSE(allow->scope_allow.has_value());
            EXPECT_EQ(deny->commands_deny, std::vector<std::string>{command});
            EXPECT_TRUE(deny->commands_allow.empty());
        }
    }
    // Underscores are replaced throughout.
    const sarvo::CommandPermission* tray =
        catalogue.permission("core:tray", "allow-set-show-menu-on-left-click");
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->commands_allow, std::vector<std::string>{"set_show_menu_on_left_click"});
    const sarvo::CommandPermission* reveal =
        catalogue.permission("opener", "allow-reveal-item-in-dir");
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->commands_allow, std::vector<std::string>{"reveal_item_in_dir"});
    ASSERT_NE(catalogue.permission("core:menu", "allow-set-as-windows-menu-for-nsapp"), nullptr);
    ASSERT_NE(catalogue.permission("core:app", "deny-app-hide"), nullptr);
}

TEST(PermissionCatalogue, CoreOnlyGathersTheNineDefaultSets) {
    const sarvo::PermissionCatalogue catalogue = build_permission_catalogue();
    // core owns no permissions, so neither a command permission nor a permission named "default"
    // is found under it; its set is reached only through default_set.
    EXPECT_EQ(catalogue.permission("core", "allow-version"), nullptr);
    EXPECT_EQ(catalogue.permission("core", "default"), nullptr);
    const sarvo::PermissionSetRecord* core = catalogue.default_set("core");
    ASSERT_NE(core, nullptr);
    const std::vector<std::string> expected = {
        "core:path:default",      "core:event:default", "core:window:default",
        "core:webview:default",   "core:app:default",   "core:image:default",
        "core:resources:default", "core:menu:default",  "core:tray:default"};
    // Vector equality also checks order, so the members must be listed in exactly this order,
    // which is not alphabetical.
    EXPECT_EQ(core->members, expected);
    // No "deny-" permission is a member of any set.
    for (const auto& [key, manifest] : catalogue.manifests()) {
        for (const std::string& member : manifest.default_set->members) {
            EXPECT_FALSE(member.starts_with("deny-")) << key << " " << member;
        }
    }
}

TEST(PermissionCatalogue, CoreDefaultExpandsToThe88Commands) {
    const sarvo::PermissionCatalogue catalogue = build_permission_catalogue();
    auto expansion = sarvo::expand_permission(catalogue, "core:default");
    ASSERT_TRUE(expansion.has_value()) << expansion.error();
    EXPECT_TRUE(expansion->denied.empty());
    EXPECT_TRUE(expansion->scope_allow.empty());
    EXPECT_TRUE(expansion->scope_deny.empty());
    const std::set<std::string> names = allowed_names(*expansion);
    // With set and vector sizes both 88, no allowed command appears twice in the expansion.
    EXPECT_EQ(names.size(), 88u);
    EXPECT_EQ(expansion->allowed.size(), 88u); // no command twice

    struct GroupCount {
        std::string_view group;
        std::size_t allowed;
    };
    // Each count equals that group's default member count in the first test, and they sum to 88:
    // 7+4+5+22+8+1+11+4+26. deep-link and opener are not members of core's default set, so they
    // contribute 0.
    const GroupCount counts[] = {{"app", 7},     {"event", 4},     {"image", 5}, {"menu", 22},
                                 {"path", 8},    {"resources", 1}, {"tray", 11}, {"webview", 4},
                                 {"window", 26}, {"deep-link", 0}, {"opener", 0}};
    for (const GroupCount& c : counts) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(
            std::count_if(expansion->allowed.begin(), expansion->allowed.end(),
                          [&c](const sarvo::CommandRef& ref) { return ref.group == c.group; }),
            static_cast<std::ptrdiff_t>(c.allowed));
    }

    // Identifiers that stand in several manifests resolve in the manifest of their set.
    struct Case {
        std::string_view name;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:resources|close", true},
        {"plugin:window|close", false},
        {"plugin:menu|set_icon", true},
        {"plugin:tray|set_icon", true},
        {"plugin:window|set_icon", false},
        {"plugin:window|is_enabled", true},
        {"plugin:window|set_enabled", false},
        {"plugin:menu|is_enabled", true},
        {"plugin:menu|set_enabled", true},
        {"plugin:tray|set_title", true},
        {"plugin:window|set_title", false},
        {"plugin:image|new", true},
        {"plugin:menu|new", true},
        {"plugin:tray|new", true},
        {"plugin:app|app_hide", false},
        {"plugin:opener|open_url", false},
        {"plugin:deep-link|get_current", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names.count(std::string(c.name)) == 1, c.allowed) << c.name;
    }
}

TEST(PermissionCatalogue, OpenerAndDeepLinkSets) {
    const sarvo::PermissionCatalogue catalogue = build_permission_catalogue();
    const sarvo::Json expected_scopes = sarvo::Json::parse(
        R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");

    // This permission adds only scope entries: the four URL patterns, with no commands allowed or
    // denied.
    auto urls = sarvo::expand_permission(catalogue, "opener:allow-default-urls");
    ASSERT_TRUE(urls.has_value()) << urls.error();
    EXPECT_TRUE(urls->allowed.empty());
    EXPECT_TRUE(urls->denied.empty());
    EXPECT_EQ(sarvo::Json(urls->scope_allow), expected_scopes);

    auto opener = sarvo::expand_permission(catalogue, "opener:default");
    ASSERT_TRUE(opener.has_value()) << opener.error();
    EXPECT_EQ(allowed_names(*opener), (std::set<std::string>{"plugin:opener|open_url",
                                                             "plugin:opener|reveal_item_in_dir"}));
    // opener:default carries the same four scope entries plus its two commands.
    EXPECT_EQ(sarvo::Json(opener->scope_allow), expected_scopes);

    auto deep_link = sarvo::expand_permission(catalogue, "deep-link:default");
    ASSERT_TRUE(deep_link.has_value()) << deep_link.error();
    EXPECT_EQ(allowed_names(*deep_link), std::set<std::string>{"plugin:deep-link|get_current"});
    // deep-link's default set allows its single command and adds no scope.
    EXPECT_TRUE(deep_link->scope_allow.empty());
}

} // namespace
