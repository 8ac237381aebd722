#pragma once

// Deep link: the links of the application's URL schemes handed over at launch, and the event
// "deep-link://new-url" for links that arrive while the application runs.

#include "sarvo/base/result.hpp"
#include "sarvo/core/plugin.hpp"
#include "sarvo/url/url.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo::plugins {

inline constexpr std::string_view k_deep_link_event = "deep-link://new-url";

class DeepLink final : public Plugin {
public:
    // Launch links from this process's arguments (/proc/self/cmdline, program path left out).
    DeepLink();
    // Launch links from `launch_args` (the arguments after the program path), for tests.
    explicit DeepLink(std::vector<std::string> launch_args);

    std::string name() const override { return "deep-link"; }
    // Reads the schemes from config.plugins["deep-link"]["desktop"]["schemes"] (none when
    // absent) and keeps the launch arguments that are absolute URLs of one of them.
    [[nodiscard]] Status initialize(AppHandle app, const Context& context) override;
    // "register", "unregister" and "is_registered" answer "unsupported platform".
    bool handle_command(std::string_view command, Invoke& call) override;
    void on_exit() override;

    // The links handed over at launch, or nothing when there were none.
    [[nodiscard]] Result<std::optional<std::vector<url::Url>>> get_current() const;

    // The configured schemes.
    std::vector<std::string> schemes() const;

    // Emits "deep-link://new-url" with `urls` as a JSON array of their texts. For links that
    // arrive while running (and for test drivers). Fails when the app has ended.
    [[nodiscard]] Status emit_new_urls(const std::vector<url::Url>& urls) const;

private:
    std::vector<std::string> m_launch_args;
    std::vector<std::string> m_schemes;
    std::vector<url::Url> m_current;
    mutable std::mutex m_mutex; // guards m_app against on_exit
    AppHandle m_app;
};

} // namespace sarvo::plugins
