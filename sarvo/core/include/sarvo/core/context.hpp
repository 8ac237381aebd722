#pragma once

// The application context: everything the shell is built with, compiled into the program by
// the application (identity, URLs, settings, package information, icon, access check, assets).
// Built once before the shell runs; the shell owns it from then on and only reads it.

#include "sarvo/acl/access.hpp"
#include "sarvo/base/json.hpp"
#include "sarvo/base/semver.hpp"
#include "sarvo/url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo {

// RGBA pixels, rows top to bottom, no padding. Borrows constant data that lives as long as the
// process; a window that gets the picture takes its own copy.
struct Image {
    const std::uint8_t* rgba = nullptr;
    std::size_t size = 0; // width * height * 4
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct SecuritySettings {
    std::optional<std::string> csp;     // none
    std::optional<std::string> dev_csp; // none
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    bool isolation = false; // page calls reach the IPC handling directly
    std::map<std::string, std::string> headers;
    std::vector<std::string> capabilities; // none named
};

struct AppSettings {
    bool windows_declared = false; // the shell opens no window of its own accord
    bool tray_icon = false;
    bool with_global_api = false;
    bool macos_private_api = false;
    SecuritySettings security;
};

struct BundleSettings {
    std::vector<std::string> icons;
};

// The compiled configuration.
struct Config {
    std::string product_name;
    std::string version;
    std::string identifier; // reverse-domain bundle identifier
    url::Url dev_url;
    url::Url frontend_url;
    AppSettings app;
    BundleSettings bundle;
    Json plugins; // facility settings keyed by facility name
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// One embedded asset: bytes and their content type.
struct Asset {
    std::string_view bytes;
    std::string_view mime_type;
};

// The embedded-asset table: pages the shell would serve itself under its local scheme.
class Assets {
public:
    Assets() = default;
    explicit Assets(std::map<std::string, Asset, std::less<>> entries)
        : m_entries(std::move(entries)) {}

    void setup() const {}
    // Looks the path up, then its fallbacks (path + ".html", path + "/index.html", "index.html").
    std::optional<Asset> get(std::string_view path) const;
    std::vector<std::string> paths() const;
    const std::vector<std::string>& csp_hashes() const { return m_csp_hashes; }

private:
    std::map<std::string, Asset, std::less<>> m_entries;
    std::vector<std::string> m_csp_hashes;
};

// What the shell answers for a request of its local scheme ("sarvo://localhost/PATH").
struct AssetResponse {
    int status = 200;
    std::string mime_type;
    std::string body;
};

// The asset for `path` (with the fallbacks of `Assets::get`), or status 500, "text/plain" and
// "asset not found: " + path.
AssetResponse serve_asset(const Assets& assets, std::string_view path);

struct Context {
    Config config;
    PackageInfo package;
    std::optional<Image> app_icon;
    std::optional<Image> default_window_icon;
    // The default window icon as the window system is handed it (window_system_icon of it),
    // made ahead by an application that has it: its pixels then need not be read at all, which
    // keeps a large icon out of the process's memory. Without it the shell makes the picture
    // from the icon once; one that does not fit k_max_window_icon_side is not used.
    std::optional<Image> default_window_icon_picture;
    std::unique_ptr<AccessCheck> authority;
    Assets assets;
    std::vector<std::string> page_api_scripts;
};

} // namespace sarvo
