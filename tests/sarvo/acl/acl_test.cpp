/*
 * Tests two parts of the access-control code. First, expand_permission: a sample catalogue is
 * expanded for qualified and bare references, nested sets and scope lists, and a bad reference
 * must give one exact error text. Second, AccessAuthority: it is built from a grant and the
 * application's start URL, and a table of calls is checked for acceptance and, on refusal, for the
 * exact message. Small helpers build globs and remote URL-pattern origins and turn expanded
 * command references into comparable strings.
 */
#include "sarvo/acl/authority.hpp"
#include "sarvo/acl/catalogue.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using sarvo::CommandPermission;
using sarvo::PermissionSetRecord;

// Builds a permission that allows exactly one command. The tests expect it to expand to
// "plugin:<group>|<command>", for example "plugin:tools|run" inside "core:tools".
CommandPermission allow(std::string id, std::string command) {
    CommandPermission permission;
    permission.permission_id = std::move(id);
    permission.commands_allow = {std::move(command)};
    return permission;
}

// Two groups whose permissions share identifiers, a set of sets, and sets in a loop.
sarvo::PermissionCatalogue sample_catalogue() {
    // Manifests are keyed by name. The "core:" prefix is dropped from the group part of expanded
    // command names, so "core:tools" yields "plugin:tools|…".
    sarvo::PermissionCatalogue::Manifests manifests;

    sarvo::CommandGroupManifest tools;
    tools.permissions.emplace("allow-new", allow("allow-new", "new"));
    tools.permissions.emplace("allow-run", allow("allow-run", "run"));
    CommandPermission deny_run;
    deny_run.permission_id = "deny-run";
    deny_run.commands_deny = {"run"};
    tools.permissions.emplace("deny-run", deny_run);
    CommandPermission scoped;
    scoped.permission_id = "allow-files";
    scoped.scope_allow = std::vector<sarvo::Json>{sarvo::Json{{"path", "/tmp/*"}}};
    scoped.scope_deny = std::vector<sarvo::Json>{sarvo::Json{{"path", "/etc/*"}}};
    tools.permissions.emplace("allow-files", scoped);
    // The default set includes allow-files, so expanding "core:tools:default" must carry its path
    // scopes as well as the "new" command.
    tools.default_set = PermissionSetRecord{"default", "", {"allow-new", "allow-files"}};
    tools.permission_sets.emplace("strict", PermissionSetRecord{"strict", "", {"deny-run"}});
    // loop-a and loop-b name each other. The Failures test expects expanding either one to end in
    // a loop error.
    tools.permission_sets.emplace("loop-a", PermissionSetRecord{"loop-a", "", {"loop-b"}});
    tools.permission_sets.emplace("loop-b", PermissionSetRecord{"loop-b", "", {"loop-a"}});
    manifests.emplace("core:tools", std::move(tools));

    sarvo::CommandGroupManifest other;
    other.permissions.emplace("allow-new", allow("allow-new", "new"));
    other.default_set = PermissionSetRecord{"default", "", {"allow-new"}};
    manifests.emplace("other", std::move(other));

    sarvo::CommandGroupManifest core;
    // This set refers to other manifests' defaults by qualified name. Its expansion keeps member
    // order: tools first, then other.
    core.default_set = PermissionSetRecord{"default", "", {"core:tools:default", "other:default"}};
    manifests.emplace("core", std::move(core));
    return sarvo::PermissionCatalogue(std::move(manifests));
}

// Turns references into full names so whole vectors can be compared with EXPECT_EQ. Order matters,
// so a reordered expansion fails the test.
std::vector<std::string> names(const std::vector<sarvo::CommandRef>& refs) {
    std::vector<std::string> out;
    out.reserve(refs.size());
    for (const sarvo::CommandRef& ref : refs) {
        out.push_back(ref.full_name());
    }
    return out;
}

TEST(ExpandPermission, QualifiedAndBareReferences) {
    const sarvo::PermissionCatalogue catalogue = sample_catalogue();
    struct Case {
        std::string_view reference;
        std::string_view enclosing;
        std::vector<std::string> allowed;
        std::vector<std::string> denied;
    };
    // Trace: "core:tools:allow-run" splits at the last ":" into manifest "core:tools" and
    // permission "allow-run". That gives one allowed command, "plugin:tools|run", and none denied.
    const Case cases[] = {
        // Split at the last ":"; "core:" manifests name the group without the prefix.
        {"core:tools:allow-run", "", {"plugin:tools|run"}, {}},
        {"core:tools:default", "", {"plugin:tools|new"}, {}},
        // A bare identifier is looked up in the enclosing manifest only.
        {"allow-new", "other", {"plugin:other|new"}, {}},
        {"allow-new", "core:tools", {"plugin:tools|new"}, {}},
        // A set of sets, in member order; a named set beside the default one.
        {"core:default", "", {"plugin:tools|new", "plugin:other|new"}, {}},
        {"core:tools:strict", "", {}, {"plugin:tools|run"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " in " + std::string(c.enclosing));
        auto expansion = sarvo::expand_permission(catalogue, c.reference, c.enclosing);
        ASSERT_TRUE(expansion.has_value()) << expansion.error();
        EXPECT_EQ(names(expansion->allowed), c.allowed);
        EXPECT_EQ(names(expansion->denied), c.denied);
    }

    // The enclosing manifest is left out here. The scope lists come only from allow-files, which
    // the default set pulls in.
    auto scoped = sarvo::expand_permission(catalogue, "core:tools:default");
    ASSERT_TRUE(scoped.has_value());
    ASSERT_EQ(scoped->scope_allow.size(), 1u);
    EXPECT_EQ(scoped->scope_allow[0], (sarvo::Json{{"path", "/tmp/*"}}));
    ASSERT_EQ(scoped->scope_deny.size(), 1u);
    EXPECT_EQ(scoped->scope_deny[0], (sarvo::Json{{"path", "/etc/*"}}));
}

TEST(ExpandPermission, Failures) {
    const sarvo::PermissionCatalogue catalogue = sample_catalogue();
    struct Case {
        std::string_view reference;
        std::string_view expected_error;
    };
    // A bare name with no enclosing manifest is an error. The "core" manifest holds no permissions
    // of its own, so "core:allow-new" is unknown there even though sub-manifests define it.
    const Case cases[] = {
        {"allow-new", "bare permission reference \"allow-new\" outside a set"},
        {"nothing:default", "unknown permission manifest \"nothing\" in \"nothing:default\""},
        {"core:tools:allow-fly", "unknown permission \"allow-fly\" in manifest \"core:tools\""},
        {"core:allow-new", "unknown permission \"allow-new\" in manifest \"core\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        auto expansion = sarvo::expand_permission(catalogue, c.reference);
        ASSERT_FALSE(expansion.has_value());
        EXPECT_EQ(expansion.error(), c.expected_error);
    }
    // Only the start of the loop message is fixed; the rest of the text is not checked.
    auto loop = sarvo::expand_permission(catalogue, "core:tools:loop-a");
    ASSERT_FALSE(loop.has_value());
    EXPECT_TRUE(loop.error().starts_with("permission sets refer to each other in a loop"))
        << loop.error();
}

// Parses a glob for window or web-view labels and records a test failure naming the text when
// parsing fails.
sarvo::Glob glob(std::string_view text) {
    auto parsed = sarvo::Glob::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return *parsed;
}

// Wraps a parsed URL pattern in a shared pointer, with its source text, as a remote origin for a
// grant entry.
sarvo::GrantOrigin remote(std::string_view text) {
    auto pattern = sarvo::urlpattern::UrlPattern::parse(text);
    EXPECT_TRUE(pattern.has_value()) << text;
    return sarvo::RemoteOrigin{std::make_shared<const sarvo::urlpattern::UrlPattern>(*pattern),
                               std::string(text)};
}

struct Call {
    std::string_view command;
    std::string_view window;
    std::string_view webview;
    std::string_view url;
    bool accepted;
};

// For each call, parses its URL and asks the authority. A refusal must read exactly "Command
// <name> not allowed by ACL".
void expect_calls(const sarvo::AccessAuthority& authority, const std::vector<Call>& calls) {
    for (const Call& c : calls) {
        SCOPED_TRACE(std::string(c.command) + " " + std::string(c.window) + "/" +
                     std::string(c.webview) + " " + std::string(c.url));
        auto url = sarvo::url::parse(c.url);
        ASSERT_TRUE(url.has_value());
        // The request carries the command, the window label, the web-view label and the page URL.
        const sarvo::Status status = authority.check({c.command, c.window, c.webview, *url});
        EXPECT_EQ(status.has_value(), c.accepted);
        if (!status) {
            EXPECT_EQ(status.error(), "Command " + std::string(c.command) + " not allowed by ACL");
        }
    }
}

TEST(AccessAuthority, OriginsWindowsWebViewsAndDenials) {
    sarvo::AccessGrant grant;
    // "run": locally from windows "win-*", remotely from web view "panel" only.
    grant.allowed["plugin:tools|run"] = {
        sarvo::GrantEntry{sarvo::LocalOrigin{}, {glob("win-*")}, {}, std::nullopt},
        sarvo::GrantEntry{remote("https://partner.example/*"), {}, {glob("panel")}, std::nullopt},
    };
    // "new": allowed for the remote pattern that also covers the local origin's host.
    grant.allowed["plugin:tools|new"] = {
        sarvo::GrantEntry{remote("https://app.example/*"), {glob("main")}, {}, std::nullopt},
    };
    // "wipe": allowed and denied in window "main"; the denial wins.
    grant.allowed["plugin:tools|wipe"] = {
        sarvo::GrantEntry{sarvo::LocalOrigin{}, {glob("*")}, {}, std::nullopt},
    };
    // Window "main" is both allowed (by "*") and denied here. The denial wins in "main" only;
    // "timer" is still accepted.
    grant.denied["plugin:tools|wipe"] = {
        sarvo::GrantEntry{sarvo::LocalOrigin{}, {glob("main")}, {}, std::nullopt},
    };
    // The third argument is the application's start URL; local-origin entries match pages under
    // it.
    const sarvo::AccessAuthority authority(sample_catalogue(), std::move(grant),
                                           *sarvo::url::parse("https://app.example/start"));

    expect_calls(authority,
                 {
                     {"plugin:tools|run", "win-1", "x", "https://app.example/a", true},
                     {"plugin:tools|run", "win-1", "x", "sarvo://localhost/index.html", true},
                     {"plugin:tools|run", "other", "x", "https://app.example/a", false},
                     // A local entry never matches a remote page, whatever the window.
                     {"plugin:tools|run", "win-1", "x", "https://partner.example/a", false},
                     // The web-view pattern decides when the window pattern does not match.
                     {"plugin:tools|run", "other", "panel", "https://partner.example/a", true},
                     {"plugin:tools|run", "other", "Panel", "https://partner.example/a", false},
                     // A remote entry never matches a local page, even one its pattern covers.
                     {"plugin:tools|new", "main", "main", "https://app.example/a", false},
                     {"plugin:tools|wipe", "main", "main", "https://app.example/a", false},
                     {"plugin:tools|wipe", "timer", "timer", "https://app.example/a", true},
                     {"plugin:tools|missing", "win-1", "x", "https://app.example/a", false},
                     // Own commands follow the grant's windows and origins.
                     {"do_thing", "win-2", "x", "https://app.example/a", true},
                     {"do_thing", "other", "panel", "https://partner.example/a", true},
                     {"do_thing", "other", "x", "https://partner.example/a", false},
                     {"do_thing", "other", "x", "https://elsewhere.example/a", false},
                 });
    // Locality needs the exact host and port. "localhost.evil" is refused even though it begins
    // with "localhost", and app.example on port 8443 is refused because the port differs.
    EXPECT_TRUE(authority.is_local(*sarvo::url::parse("sarvo://localhost/")));
    EXPECT_FALSE(authority.is_local(*sarvo::url::parse("sarvo://localhost.evil/")));
    EXPECT_FALSE(authority.is_local(*sarvo::url::parse("https://app.example:8443/")));
}

// With an empty catalogue and grant, both plugin commands and the application's own commands are
// refused.
TEST(AccessAuthority, EmptyGrantRefusesEverything) {
    const sarvo::AccessAuthority authority(sarvo::PermissionCatalogue{}, sarvo::AccessGrant{},
                                           *sarvo::url::parse("https://app.example/"));
    expect_calls(authority,
                 {
                     {"plugin:app|version", "main", "main", "https://app.example/", false},
                     {"get_app_version", "main", "main", "https://app.example/", false},
                 });
}

// With app_manifest set, each own command needs its own entry. get_app_version passes and
// open_log_file, which has none, is refused. In the earlier test, do_thing passed with no entry of
// its own.
TEST(AccessAuthority, ApplicationManifestMakesOwnCommandsPerCommand) {
    sarvo::AccessGrant grant;
    grant.app_manifest = true;
    grant.allowed["get_app_version"] = {
        sarvo::GrantEntry{sarvo::LocalOrigin{}, {glob("main")}, {}, std::nullopt},
    };
    const sarvo::AccessAuthority authority(sarvo::PermissionCatalogue{}, std::move(grant),
                                           *sarvo::url::parse("https://app.example/"));
    expect_calls(authority, {
                                {"get_app_version", "main", "main", "https://app.example/", true},
                                {"open_log_file", "main", "main", "https://app.example/", false},
                            });
}

} // namespace
