// The two settings read from the environment: trimmed by Unicode White_Space, with the default
// for an unset, invalid or blank value; and the state's changeable fields starting empty.

#include "brindlow/app/app_state.hpp"
#include "brindlow/app/startup.hpp"
#include "brindlow/testing/app_test_support.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace brindlow {
namespace {

using testing::EnvOverride;

// Each case sets or clears both variables, then reads them back; a std::nullopt field leaves the
// variable unset, while an empty string sets it to an empty value, and both expect the default.
TEST(StartSettings, EnvironmentValuesAreTrimmedOrReplacedByTheDefault) {
    struct Case {
        std::string_view name;
        std::optional<std::string> protocol;
        std::optional<std::string> start_url;
        std::string_view expected_protocol;
        std::string_view expected_start_url;
    };
    // The "not UTF-8" protocol is split into two literals because a hex escape takes every
    // following hex digit, so "\xFF" directly followed by "app" would not compile as intended. One
    // bad byte replaces the whole value with the default.
    const Case cases[] = {
        {"both unset", std::nullopt, std::nullopt, "brindlow", "https://brindlow.example/login"},
        {"plain values", "myapp", "http://localhost:3000/login", "myapp",
         "http://localhost:3000/login"},
        {"blanks and tabs around", " \t myapp\t ", "\n https://x.example/a \r", "myapp",
         "https://x.example/a"},
        {"Unicode white space around", "\xC2\xA0\xE3\x80\x80myapp\xE2\x80\xA8",
         "\xE2\x80\x83https://x.example/\xC2\x85", "myapp", "https://x.example/"},
        {"inner white space kept", "my app", "https://x.example/a b", "my app",
         "https://x.example/a b"},
        {"empty", "", "", "brindlow", "https://brindlow.example/login"},
        {"white space only", " \t\xE3\x80\x80 ", "\n", "brindlow",
         "https://brindlow.example/login"},
        {"not UTF-8",
         "my\xFF"
         "app",
         "https://x.example/\xC3", "brindlow", "https://brindlow.example/login"},
        // Not checked as a URL here; every later use fails where the URL is built.
        {"start URL that is no URL", "brindlow", "not a url", "brindlow", "not a url"},
        // A zero-width space is not White_Space, so it stays.
        {"zero-width space is kept", "\xE2\x80\x8Bx", "x", "\xE2\x80\x8Bx", "x"},
    };
    for (const Case& c : cases) {
        // Puts the case name on every failure reported inside this iteration.
        SCOPED_TRACE(std::string(c.name));
        // Created inside the loop, so each case has its own override, which ends with that
        // iteration.
        EnvOverride env;
        env.set(std::string(k_protocol_variable), c.protocol);
        env.set(std::string(k_start_url_variable), c.start_url);
        // The settings are read from the environment at this call, so it must come after both set
        // calls.
        StartSettings settings = read_start_settings();
        EXPECT_EQ(settings.protocol, c.expected_protocol);
        EXPECT_EQ(settings.start_url, c.expected_start_url);
    }
}

TEST(AppStateAtStartUp, SettingsAsReadAndEveryChangeableFieldEmptyButTheBridgeState) {
    std::shared_ptr<AppState> state = make_app_state({"myapp", "https://x.example/login"});
    EXPECT_EQ(state->protocol, "myapp");
    EXPECT_EQ(state->start_url, "https://x.example/login");
    EXPECT_EQ(state->bridge_host, "127.0.0.1");
    // All five wrappers must start unpoisoned, or the lock() calls below would not reach a usable
    // value.
    for (bool poisoned : {state->bridge_port.is_poisoned(), state->bridge_state.is_poisoned(),
                          state->pending_handoff.is_poisoned(),
                          state->last_auth_token.is_poisoned(), state->log_path.is_poisoned()}) {
        EXPECT_FALSE(poisoned);
    }
    EXPECT_FALSE(state->bridge_port.lock()->has_value());
    EXPECT_FALSE(state->pending_handoff.lock()->has_value());
    EXPECT_FALSE(state->last_auth_token.lock()->has_value());
    EXPECT_FALSE(state->log_path.lock()->has_value());
    // The guard from lock() is a temporary that ends with this statement. The string is copied
    // out, so the lock is released before the comparison with a second state below.
    std::string bridge_state = *state->bridge_state.lock();
    // Requires "bridge-" and then one or more digits: "bridge-1" matches, but "bridge-" and
    // "bridge-x" do not. The value is printed on failure.
    EXPECT_TRUE(std::regex_match(bridge_state, std::regex("bridge-[0-9]+"))) << bridge_state;
    // A fresh value for every state.
    EXPECT_NE(*make_app_state({"a", "b"})->bridge_state.lock(), bridge_state);
}

} // namespace
} // namespace brindlow
