/*
 * Checks the compiled-in configuration and the application context built from it. The tests cover
 * identity strings, the frontend and development URLs, plugin settings, package information,
 * window icons, the asset table and the access authority. They also check that one bad constant in
 * ContextTexts stops build_app_context_from with a ContextBuildError. The catalogue and grant
 * counts match those in the catalogue tests.
 */
#include "config/config.hpp"
#include "config/icon.hpp"
#include "sarvo/acl/authority.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(CompiledConfiguration, IdentityAndUrls) {
    EXPECT_EQ(brindlow::k_app_identity.product_name, "Brindlow");
    EXPECT_EQ(brindlow::k_app_identity.version, "0.1.24");
    EXPECT_EQ(brindlow::k_app_identity.identifier, "example.brindlow.desktop");

    const sarvo::Config config = brindlow::build_config();
    EXPECT_EQ(config.product_name, "Brindlow");
    EXPECT_EQ(config.version, "0.1.24");
    EXPECT_EQ(config.identifier, "example.brindlow.desktop");
    EXPECT_EQ(config.frontend_url.href(), "https://brindlow.example/login");
    EXPECT_EQ(config.frontend_url.scheme, "https");
    // https with no explicit port keeps port empty, while the development URL keeps its explicit
    // 3000.
    EXPECT_FALSE(config.frontend_url.port.has_value()); // the scheme's default port
    EXPECT_EQ(config.dev_url.href(), "http://localhost:3000/login");
    EXPECT_EQ(config.dev_url.port, std::optional<std::uint16_t>(3000));
    EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.icns"}));
    // The configuration declares no window and no status-bar icon, and leaves pages alone.
    EXPECT_FALSE(config.app.windows_declared);
    EXPECT_FALSE(config.app.tray_icon);
    EXPECT_FALSE(config.app.with_global_api);
    EXPECT_FALSE(config.app.macos_private_api);
    EXPECT_FALSE(config.app.security.csp || config.app.security.dev_csp);
    EXPECT_FALSE(config.app.security.freeze_prototype);
    EXPECT_FALSE(config.app.security.asset_protocol_enabled);
    EXPECT_TRUE(config.app.security.asset_protocol_scope.empty());
    EXPECT_TRUE(config.app.security.headers.empty());
    EXPECT_TRUE(config.app.security.capabilities.empty());
}

TEST(CompiledConfiguration, PluginSettingsHoldOnlyTheDeepLinkScheme) {
    const sarvo::Config config = brindlow::build_config();
    // Compared as a whole: exactly one member at every level.
    EXPECT_EQ(config.plugins,
              sarvo::Json::parse(R"({"deep-link":{"desktop":{"schemes":["brindlow"]}}})"));
}

TEST(CompiledConfiguration, PackageInformation) {
    const sarvo::PackageInfo package = brindlow::build_package_info();
    EXPECT_EQ(package.name, "Brindlow");
    // 0.1.24 exactly: no pre-release part, no build metadata.
    EXPECT_EQ(package.version, (sarvo::SemVer{0, 1, 24, "", ""}));
    EXPECT_EQ(sarvo::to_string(package.version), "0.1.24");
    EXPECT_EQ(package.authors, "Brindlow");
    EXPECT_EQ(package.description, "Brindlow desktop app built with Sarvo");
    EXPECT_EQ(package.package_name, "brindlow-desktop-sarvo");
}

TEST(ApplicationContext, HoldsEverythingTheShellRunsWith) {
    const sarvo::Context context = brindlow::build_app_context(sarvo::Assets{});
    EXPECT_EQ(context.config.identifier, "example.brindlow.desktop");
    EXPECT_EQ(sarvo::to_string(context.package.version), brindlow::k_version);
    EXPECT_FALSE(context.app_icon.has_value());
    EXPECT_TRUE(context.page_api_scripts.empty());
    ASSERT_TRUE(context.default_window_icon.has_value());
    EXPECT_EQ(context.default_window_icon->width, 1024u);
    EXPECT_EQ(context.default_window_icon->height, 1024u);
    // 1024 × 1024 pixels × 4 RGBA bytes gives 4,194,304, so size counts one byte per channel.
    EXPECT_EQ(context.default_window_icon->size, 4'194'304u);
    // The icon's pixels are referred to in place.
    EXPECT_EQ(context.default_window_icon->rgba, brindlow::default_window_icon().rgba);
    ASSERT_TRUE(context.default_window_icon_picture.has_value());
    EXPECT_EQ(context.default_window_icon_picture->rgba,
              brindlow::default_window_icon_picture().rgba);
    // The empty asset table finds nothing.
    EXPECT_TRUE(context.assets.paths().empty());
    EXPECT_FALSE(context.assets.get("index.html").has_value());
    EXPECT_TRUE(context.assets.csp_hashes().empty());

    const auto* authority = dynamic_cast<const sarvo::AccessAuthority*>(context.authority.get());
    ASSERT_NE(authority, nullptr);
    // The authority holds the same 12 manifests as the catalogue tests, and its grant holds 88
    // commands, the count core:default expands to.
    EXPECT_EQ(authority->catalogue().manifests().size(), 12u);
    EXPECT_EQ(authority->grant().allowed.size(), 88u);
    // Pages of the production origin are local; the same host over http or at another port
    // are not.
    EXPECT_TRUE(authority->is_local(*sarvo::url::parse("https://brindlow.example/anything")));
    EXPECT_FALSE(authority->is_local(*sarvo::url::parse("http://brindlow.example/login")));
    EXPECT_FALSE(authority->is_local(*sarvo::url::parse("https://brindlow.example:444/login")));
}

// Each case starts from default ContextTexts and breaks exactly one constant, so the error can be
// traced to that field.
TEST(ApplicationContext, AConstantThatDoesNotParseEndsTheBuilding) {
    struct Case {
        std::string_view what;
        brindlow::ContextTexts texts;
        std::string_view expected_parse_error;
    };
    brindlow::ContextTexts bad_dev;
    // 99999 is above 65535, the largest port number, so URL parsing rejects it.
    bad_dev.dev_url = "http://localhost:99999/login";
    brindlow::ContextTexts bad_frontend;
    // A path alone has no scheme or host, so it cannot parse without a base URL.
    bad_frontend.frontend_url = "/login";
    brindlow::ContextTexts bad_version;
    bad_version.package_version = "0.1";
    brindlow::ContextTexts bad_pattern;
    // The third remote pattern gets a regex-style group. Its case leaves expected_parse_error
    // empty, which selects the substring check below.
    bad_pattern.capability.remote_patterns[2] = "http://localhost:3000/(.*)";
    // The expected message is taken from parse_semver itself, since "0.1" lacks the patch number,
    // so the test does not hard-code that text.
    const std::string version_error = sarvo::parse_semver("0.1").error();
    const Case cases[] = {
        {"development URL", bad_dev, "invalid port number"},
        {"frontend URL", bad_frontend, "relative URL without a base"},
        {"package version", bad_version, version_error},
        {"remote URL pattern", bad_pattern, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            (void)brindlow::build_app_context_from(c.texts, sarvo::Assets{});
            // Reached only if building returned normally instead of throwing.
            ADD_FAILURE() << "the building did not stop";
        } catch (const brindlow::ContextBuildError& error) {
            // The error's message must begin with the case's label, naming which constant failed.
            EXPECT_TRUE(std::string(error.what()).starts_with(c.what)) << error.what();
            if (!c.expected_parse_error.empty()) {
                EXPECT_EQ(error.parse_error(), c.expected_parse_error);
            } else {
                EXPECT_NE(error.parse_error().find("unsupported URL pattern syntax"),
                          std::string::npos)
                    << error.parse_error();
            }
        }
    }
}

} // namespace
