#pragma once

// The configuration compiled into the program: the application's identity, the URLs the shell
// is built with, the shell's settings, the package information, and build_app_context, which
// puts them together with the icon, the permission catalogue and the access grant into the
// shell's application context. Nothing here reads the environment or the disk.

#include "config/capability.hpp"
#include "config/context_build_error.hpp"
#include "config/version.hpp"
#include "sarvo/core/context.hpp"

#include <string>
#include <string_view>

namespace brindlow {

// The identity group of the compiled configuration.
struct AppIdentity {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier; // reverse-domain bundle identifier
};

inline constexpr AppIdentity k_app_identity{"Brindlow", k_version, "example.brindlow.desktop"};

// The shell's base URL: the service's sign-in page on its production origin. Pages of that
// origin count as local. It is also the default start URL.
inline constexpr std::string_view k_frontend_url = "https://brindlow.example/login";
// The development server's sign-in page; its host and port are the third remote pattern's.
inline constexpr std::string_view k_dev_url = "http://localhost:3000/login";

// The package information's texts (constant, referred to in place by the context).
inline constexpr std::string_view k_package_name = "Brindlow";
inline constexpr std::string_view k_package_version = k_version;
inline constexpr std::string_view k_package_authors = "Brindlow";
inline constexpr std::string_view k_package_description = "Brindlow desktop app built with Sarvo";
inline constexpr std::string_view k_package_package_name = "brindlow-desktop-sarvo";

// The deep-link facility's URL scheme, declared in the plugin settings.
inline constexpr std::string_view k_deep_link_scheme = "brindlow";

// The texts the building parses, so that a test can hand it one that does not parse.
struct ContextTexts {
    std::string_view dev_url = k_dev_url;
    std::string_view frontend_url = k_frontend_url;
    std::string_view package_version = k_package_version;
    AppCapability capability = app_capability();
};

// The plugin settings: {"deep-link":{"desktop":{"schemes":["brindlow"]}}}.
sarvo::Json plugin_settings();

// The compiled configuration (identity, URLs, settings, packaging, plugin settings).
// Throws ContextBuildError when a URL text does not parse.
sarvo::Config build_config(const ContextTexts& texts = {});

// The package information; the version is parsed from `texts.package_version`.
// Throws ContextBuildError when the version text does not parse.
sarvo::PackageInfo build_package_info(const ContextTexts& texts = {});

// The application context the shell runs with: configuration, package information, no
// application icon, the default window icon (referred to in place), the access authority with
// the catalogue and the grant, the asset table (moved in) and no page API scripts. Called once,
// on the start-up thread. Throws ContextBuildError (see above); nothing else can fail.
sarvo::Context build_app_context(sarvo::Assets assets);

// As build_app_context, from the given texts.
sarvo::Context build_app_context_from(const ContextTexts& texts, sarvo::Assets assets);

} // namespace brindlow
