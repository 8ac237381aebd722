/*
 * Fills a Context with fixed product, package and plugin settings, a two-pixel icon and an access
 * check, so shell tests get the same configuration every time. TestAuthority is the default check;
 * the context takes ownership of it, and a test can pass its own with other refused commands or
 * hosts.
 */
#pragma once

// A context for tests of the shell, and an access authority that stands in for the real one:
// it lets pages of the windows "main" and "timer" through, except for commands and page hosts
// a test names.

#include "sarvo/acl/access.hpp"
#include "sarvo/base/semver.hpp"
#include "sarvo/core/context.hpp"
#include "sarvo/url/url.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sarvo::testing {

class TestAuthority final : public AccessCheck {
public:
    explicit TestAuthority(std::set<std::string> refused_commands = {},
                           std::set<std::string> refused_hosts = {"evil.example"})
        : m_refused_commands(std::move(refused_commands)),
          m_refused_hosts(std::move(refused_hosts)) {}

    // A call passes only when all three hold: with the defaults, a call from "main" on a page at
    // evil.example is refused.
    Status check(const CallSite& call) const override {
        // Counting from a const method works because `checks` is mutable and atomic, so calls from
        // any thread can count.
        ++checks;
        bool window_ok = call.window_label == "main" || call.window_label == "timer";
        bool host_ok = m_refused_hosts.count(call.page_url.hostname()) == 0;
        bool command_ok = m_refused_commands.count(std::string(call.command)) == 0;
        if (window_ok && host_ok && command_ok) {
            return {};
        }
        return access_refusal(call.command);
    }

    mutable std::atomic<int> checks{0};

private:
    std::set<std::string> m_refused_commands;
    std::set<std::string> m_refused_hosts;
};

// Aborts the whole test program on text that does not parse, instead of giving back an empty
// value.
inline url::Url parse_url(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) {
        std::abort();
    }
    return *parsed;
}

// 2 x 1 pixels: red, then blue.
inline const std::uint8_t k_test_icon_pixels[] = {255, 0, 0, 255, 0, 0, 255, 255};

inline Context
test_context(std::unique_ptr<AccessCheck> authority = std::make_unique<TestAuthority>()) {
    Context context;
    context.config.product_name = "Tester";
    context.config.version = "1.2.3-beta.1";
    context.config.identifier = "org.example.sarvo-test";
    context.config.frontend_url = parse_url("https://app.example/login");
    context.config.dev_url = parse_url("http://localhost:3000/login");
    context.config.plugins = Json::parse(R"({"deep-link":{"desktop":{"schemes":["tester"]}}})");
    context.package.name = "Tester";
    context.package.version = *parse_semver("1.2.3-beta.1");
    context.package.authors = "Tests";
    context.package.description = "shell tests";
    context.package.package_name = "tester";
    // Eight bytes for 2 x 1 pixels gives four bytes a pixel.
    context.default_window_icon = Image{k_test_icon_pixels, sizeof(k_test_icon_pixels), 2, 1};
    context.authority = std::move(authority);
    return context;
}

} // namespace sarvo::testing
