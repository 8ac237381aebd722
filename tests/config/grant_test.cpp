#include "config/capability.hpp"
#include "config/catalogue.hpp"
#include "config/config.hpp"
#include "sarvo/acl/authority.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <string_view>

namespace {

TEST(AccessGrant, EqualsTheExpansionOfTheCapabilityOverTheCatalogue) {
    const brindlow::AppCapability capability = brindlow::app_capability();
    ASSERT_EQ(capability.permission_refs, std::vector<std::string>{"core:default"});

    const sarvo::PermissionCatalogue catalogue = brindlow::build_permission_catalogue();
    std::set<std::string> expanded;
    for (const std::string& reference : capability.permission_refs) {
        auto expansion = sarvo::expand_permission(catalogue, reference);
        ASSERT_TRUE(expansion.has_value()) << expansion.error();
        EXPECT_TRUE(expansion->denied.empty());
        for (const sarvo::CommandRef& ref : expansion->allowed) {
            expanded.insert(ref.full_name());
        }
    }

    const sarvo::AccessGrant grant = brindlow::build_access_grant();
    std::set<std::string> rows;
    for (const auto& [name, entries] : grant.allowed) {
        rows.insert(name);
    }
    EXPECT_EQ(rows, expanded);
    EXPECT_EQ(rows.size(), 88u);
    EXPECT_TRUE(grant.denied.empty());
    EXPECT_TRUE(grant.scopes_by_ref.empty());
    EXPECT_TRUE(grant.group_scopes.empty());
    EXPECT_FALSE(grant.app_manifest);

    // Every row: local first, then the remote patterns in the capability's order, each for the
    // windows "main" and "timer" and no web view.
    const std::vector<std::string> remote = {
        "https://brindlow.example/*", "https://www.brindlow.example/*", "http://localhost:3000/*"};
    ASSERT_EQ(capability.remote_patterns, remote);
    std::size_t entry_count = 0;
    for (const auto& [name, entries] : grant.allowed) {
        SCOPED_TRACE(name);
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_TRUE(std::holds_alternative<sarvo::LocalOrigin>(entries[0].origin));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const sarvo::GrantEntry& entry = entries[i];
            if (i > 0) {
                const auto* origin = std::get_if<sarvo::RemoteOrigin>(&entry.origin);
                ASSERT_NE(origin, nullptr);
                EXPECT_EQ(origin->text, remote[i - 1]);
                ASSERT_NE(origin->pattern, nullptr);
            }
            ASSERT_EQ(entry.window_patterns.size(), 2u);
            EXPECT_EQ(entry.window_patterns[0].text(), "main");
            EXPECT_EQ(entry.window_patterns[1].text(), "timer");
            EXPECT_TRUE(entry.webview_patterns.empty());
            EXPECT_FALSE(entry.scope_ref.has_value());
            ++entry_count;
        }
    }
    EXPECT_EQ(entry_count, 352u);
    // Each pattern is compiled once and shared by all rows.
    const auto& first = std::get<sarvo::RemoteOrigin>(grant.allowed.begin()->second[1].origin);
    const auto& last = std::get<sarvo::RemoteOrigin>(grant.allowed.rbegin()->second[1].origin);
    EXPECT_EQ(first.pattern.get(), last.pattern.get());
}

TEST(AccessGrant, ConstantThatFailsToParseStopsTheBuilding) {
    brindlow::AppCapability capability = brindlow::app_capability();
    capability.remote_patterns.push_back("https://brindlow.example/:page");
    auto grant = brindlow::build_access_grant_from(capability);
    ASSERT_FALSE(grant.has_value());
    EXPECT_NE(grant.error().find("https://brindlow.example/:page"), std::string::npos);
    EXPECT_NE(grant.error().find("unsupported URL pattern syntax"), std::string::npos);

    capability = brindlow::app_capability();
    capability.window_patterns = {"main", "[unclosed"};
    grant = brindlow::build_access_grant_from(capability);
    ASSERT_FALSE(grant.has_value());
    EXPECT_NE(grant.error().find("window pattern \"[unclosed\""), std::string::npos);
}

// The access rule with the application's catalogue, grant and frontend URL.
TEST(AccessAuthority, ApplicationAccessRule) {
    const sarvo::Context context = brindlow::build_app_context(sarvo::Assets{});
    ASSERT_NE(context.authority, nullptr);
    const sarvo::AccessCheck& authority = *context.authority;

    struct Case {
        std::string_view command;
        std::string_view window;
        std::string_view url;
        bool accepted;
    };
    const Case cases[] = {
        // The production origin is local, from both windows.
        {"plugin:app|version", "main", "https://brindlow.example/login", true},
        {"plugin:app|version", "timer", "https://brindlow.example/timer", true},
        {"plugin:app|identifier", "main", "https://brindlow.example:443/x", true},
        {"get_app_version", "timer", "https://brindlow.example/timer", true},
        // The "www" host, whatever the path, query and fragment.
        {"plugin:window|inner_size", "main", "https://www.brindlow.example/a/b?c=d#e", true},
        {"consume_auth_handoff", "main", "https://www.brindlow.example/", true},
        // User information does not matter, and a written default port is no port.
        {"plugin:window|inner_size", "timer", "https://user:pw@www.brindlow.example:443/a", true},
        {"clear_auth_handoff", "main", "http://user@localhost:3000/auth/desktop-bridge", true},
        // The development server at port 3000 only.
        {"plugin:event|listen", "main", "http://localhost:3000/login", true},
        {"open_external", "timer", "http://localhost:3000/timer", true},
        {"plugin:event|listen", "main", "http://localhost:3001/login", false},
        {"open_external", "main", "http://localhost:3001/login", false},
        {"plugin:event|listen", "main", "https://localhost:3000/login", false},
        // The production host over plain http or at another port: neither local nor matched.
        {"plugin:app|version", "main", "http://brindlow.example/login", false},
        {"get_app_version", "main", "http://brindlow.example/login", false},
        {"plugin:app|version", "main", "https://brindlow.example:8443/login", false},
        {"get_app_version", "main", "https://brindlow.example:8443/login", false},
        // Another subdomain, or another host.
        {"consume_auth_handoff", "main", "https://evil.brindlow.example/", false},
        {"plugin:app|version", "main", "https://evil.brindlow.example/", false},
        {"consume_auth_handoff", "main", "https://brindlow.example.evil/", false},
        {"consume_auth_handoff", "main", "https://other.example/", false},
        // Commands of the catalogue without a row.
        {"plugin:window|set_title", "main", "https://brindlow.example/login", false},
        {"plugin:window|create", "main", "https://brindlow.example/login", false},
        {"plugin:webview|create_webview_window", "main", "https://brindlow.example/", false},
        {"plugin:opener|open_url", "main", "https://brindlow.example/login", false},
        {"plugin:deep-link|register", "main", "https://brindlow.example/login", false},
        {"plugin:deep-link|get_current", "main", "https://brindlow.example/login", false},
        // A "plugin:" name no group knows is refused, not answered as not found; an unknown own
        // name from an accepted page goes to the dispatcher.
        {"plugin:nosuch|thing", "main", "https://brindlow.example/login", false},
        {"no_such_command", "main", "https://brindlow.example/login", true},
        // Labels are matched exactly, letter case included.
        {"plugin:app|version", "Main", "https://brindlow.example/login", false},
        {"get_app_version", "TIMER", "https://brindlow.example/login", false},
        // A local page in a third window.
        {"plugin:app|version", "settings", "https://brindlow.example/login", false},
        {"get_app_version", "settings", "https://brindlow.example/login", false},
        // Pages the shell serves itself are local; another host under its scheme is not.
        {"plugin:app|name", "main", "sarvo://localhost/index.html", true},
        {"get_app_version", "timer", "sarvo://localhost/index.html", true},
        {"plugin:app|name", "main", "sarvo://elsewhere/index.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window) + " at " +
                     std::string(c.url));
        auto url = sarvo::url::parse(c.url);
        ASSERT_TRUE(url.has_value());
        const sarvo::CallSite call{c.command, c.window, c.window, *url};
        const sarvo::Status status = authority.check(call);
        EXPECT_EQ(status.has_value(), c.accepted);
        if (!status) {
            EXPECT_EQ(status.error(), "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

} // namespace
