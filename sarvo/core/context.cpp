/*
 * Looks up bundled assets by path, falling back to related paths, and turns the lookup into a
 * status, MIME type and body for the page.
 */
#include "sarvo/core/context.hpp"

namespace sarvo {

std::optional<Asset> Assets::get(std::string_view path) const {
    std::string key(path);
    // Tried in this order: "about" checks "about", "about.html", "about/index.html", then the root
    // "index.html", so an unknown path gets the root page when one exists.
    const std::string candidates[] = {key, key + ".html", key + "/index.html", "index.html"};
    for (const std::string& candidate : candidates) {
        if (auto it = m_entries.find(candidate); it != m_entries.end()) {
            return it->second;
        }
    }
    return std::nullopt;
}

std::vector<std::string> Assets::paths() const {
    std::vector<std::string> result;
    result.reserve(m_entries.size());
    for (const auto& [path, asset] : m_entries) {
        result.push_back(path);
    }
    return result;
}

AssetResponse serve_asset(const Assets& assets, std::string_view path) {
    if (std::optional<Asset> asset = assets.get(path)) {
        return AssetResponse{200, std::string(asset->mime_type), std::string(asset->bytes)};
    }
    // Reached only when even "index.html" is absent.
    return AssetResponse{500, "text/plain", "asset not found: " + std::string(path)};
}

} // namespace sarvo
