#pragma once

// Opener: opens URLs and files with the desktop's default handler, reveals files in the file
// manager, and gives every page the click-interception script.

#include "sarvo/base/result.hpp"
#include "sarvo/core/plugin.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace sarvo::plugins {

// Starts the desktop's launcher (`xdg-open`, looked up on PATH) with `target` as its only
// argument, detached and not awaited, through an argument vector (no shell). Fails only when
// the launcher cannot be started, with the system's error text.
[[nodiscard]] Status open_with_default_handler(std::string_view target);

// Resolves `path` to an absolute path without links (a missing file fails there with the
// system's text), then asks the desktop's file manager to show it selected
// (org.freedesktop.FileManager1.ShowItems on the session bus); without a session bus or file
// manager, opens the containing folder with the launcher.
[[nodiscard]] Status reveal_item_in_dir(const std::filesystem::path& path);

// The click-interception page script, embedded from opener_click.js.
std::string_view opener_click_script();

class Opener final : public Plugin {
public:
    // `intercept_link_clicks` adds the click-interception script to every page.
    explicit Opener(bool intercept_link_clicks = true) : m_intercept(intercept_link_clicks) {}

    std::string name() const override { return "opener"; }
    std::vector<std::string> page_scripts() const override;

    [[nodiscard]] Status open_url(std::string_view url) const {
        return open_with_default_handler(url);
    }
    [[nodiscard]] Status open_path(const std::filesystem::path& path) const {
        return open_with_default_handler(path.string());
    }
    [[nodiscard]] Status reveal(const std::filesystem::path& path) const {
        return reveal_item_in_dir(path);
    }

private:
    bool m_intercept;
};

} // namespace sarvo::plugins
