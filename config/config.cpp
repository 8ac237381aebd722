#include "config/config.hpp"

#include "config/catalogue.hpp"
#include "config/icon.hpp"
#include "sarvo/acl/authority.hpp"

#include <memory>

namespace brindlow {

namespace {

sarvo::url::Url parse_url_constant(std::string_view what, std::string_view text) {
    auto url = sarvo::url::parse(text);
    if (!url) {
        throw ContextBuildError(
            std::string(what) + " \"" + std::string(text) + "\": " + url.error(), url.error());
    }
    return std::move(*url);
}

} // namespace

sarvo::Json plugin_settings() {
    // From the inside out: the schemes, under "desktop", under the facility's name.
    sarvo::Json schemes = sarvo::Json::array({std::string(k_deep_link_scheme)});
    sarvo::Json desktop = sarvo::Json::object();
    desktop["schemes"] = std::move(schemes);
    sarvo::Json deep_link = sarvo::Json::object();
    deep_link["desktop"] = std::move(desktop);
    sarvo::Json plugins = sarvo::Json::object();
    plugins["deep-link"] = std::move(deep_link);
    return plugins;
}

sarvo::Config build_config(const ContextTexts& texts) {
    sarvo::Config config;
    // 1. Identity.
    config.product_name = k_app_identity.product_name;
    config.version = k_app_identity.version;
    config.identifier = k_app_identity.identifier;
    // 2. The two URLs, development first.
    config.dev_url = parse_url_constant("development URL", texts.dev_url);
    config.frontend_url = parse_url_constant("frontend URL", texts.frontend_url);
    // 3. Packaging: only the icon list; the running program reads none of it.
    config.bundle.icons = {"icons/icon.png", "icons/icon.icns"};
    // 4. Plugin settings.
    config.plugins = plugin_settings();
    // 5. The application and security settings keep the record's defaults, which are the
    // settings of this application: no declared windows, no status-bar icon, no global page
    // API, no private window interfaces, no content security policies, no prototype freezing,
    // no asset scheme, no isolation, no extra headers, no named capabilities.
    return config;
}

sarvo::PackageInfo build_package_info(const ContextTexts& texts) {
    auto version = sarvo::parse_semver(texts.package_version);
    if (!version) {
        throw ContextBuildError("package version \"" + std::string(texts.package_version) +
                                    "\": " + version.error(),
                                version.error());
    }
    return sarvo::PackageInfo{std::string(k_package_name), std::move(*version), k_package_authors,
                              k_package_description, k_package_package_name};
}

sarvo::Context build_app_context(sarvo::Assets assets) {
    return build_app_context_from(ContextTexts{}, std::move(assets));
}

sarvo::Context build_app_context_from(const ContextTexts& texts, sarvo::Assets assets) {
    // Steps 1-5: the compiled configuration.
    sarvo::Config config = build_config(texts);
    // 6. The asset table.
    sarvo::Assets asset_table = std::move(assets);
    // 7. The package information.
    sarvo::PackageInfo package = build_package_info(texts);
    // 8. The permission catalogue.
    sarvo::PermissionCatalogue catalogue = build_permission_catalogue();
    // 9. The resolved access grant.
    auto grant = build_access_grant_from(texts.capability);
    if (!grant) {
        throw ContextBuildError(grant.error(), grant.error());
    }
    // 10. The access authority, which takes the catalogue and the grant over.
    auto authority = std::make_unique<sarvo::AccessAuthority>(
        std::move(catalogue), std::move(*grant), config.frontend_url);
    // 11. The context.
    sarvo::Context context;
    context.config = std::move(config);
    context.package = std::move(package);
    context.app_icon = std::nullopt;
    context.default_window_icon = default_window_icon();
    context.default_window_icon_picture = default_window_icon_picture();
    context.authority = std::move(authority);
    context.assets = std::move(asset_table);
    context.page_api_scripts = {};
    return context;
}

} // namespace brindlow
