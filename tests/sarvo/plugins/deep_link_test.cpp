// The deep-link facility on the headless backend: launch links by configured scheme, the event
// for links that arrive while running, and the commands this platform does not support.

#include "brindlow/testing/test_context.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"
#include "sarvo/plugins/deep_link.hpp"

#include <gtest/gtest.h>
#include <mutex>

namespace sarvo {
namespace {

using plugins::DeepLink;
using testing::parse_url;
using testing::test_context;

// The app is optional because the build may fail. deep_link points at the plugin object itself,
// which moving the unique_ptr into the builder does not move.
struct Built {
    std::optional<App> app;
    DeepLink* deep_link = nullptr;
};

Built build(std::vector<std::string> args, Json plugin_settings) {
    auto plugin = std::make_unique<DeepLink>(std::move(args));
    Built built;
    built.deep_link = plugin.get();
    Context context = test_context();
    // The test's plugin settings replace whatever test_context put in the config.
    context.config.plugins = std::move(plugin_settings);
    auto app = Builder().plugin(std::move(plugin)).build(std::move(context));
    if (app) {
        built.app.emplace(std::move(*app));
    }
    return built;
}

TEST(DeepLink, LaunchLinksAreTheArgumentsOfAConfiguredScheme) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Json settings;
        std::optional<std::vector<std::string>> expected;
    };
    Json tester = Json::parse(R"({"deep-link":{"desktop":{"schemes":["tester","Other"]}}})");
    std::vector<Case> cases = {
        {"mixed arguments",
         {"--flag", "tester://auth/complete?ott=1", "https://app.example/", "not a url",
          "TESTER://Auth/x", "other:thing", "tester:"},
         tester,
         std::vector<std::string>{"tester://auth/complete?ott=1", "tester://Auth/x", "other:thing",
                                  "tester:"}},
        {"none matching", {"https://app.example/", "relative/path"}, tester, std::nullopt},
        {"no arguments", {}, tester, std::nullopt},
        {"no settings", {"tester://a"}, Json::object(), std::nullopt},
        {"settings not an object", {"tester://a"}, Json("tester"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built built = build(c.args, c.settings);
        ASSERT_TRUE(built.app);
        // get_current answers a result holding an optional list, so success and the presence of
        // links are checked separately.
        auto current = built.deep_link->get_current();
        ASSERT_TRUE(current);
        if (!c.expected) {
            EXPECT_FALSE(current->has_value());
            continue;
        }
        ASSERT_TRUE(current->has_value());
        std::vector<std::string> texts;
        for (const url::Url& link : **current) {
            texts.push_back(link.href());
        }
        EXPECT_EQ(texts, *c.expected);
    }
}

TEST(DeepLink, NewLinksArriveAsTheEventWithAJsonArray) {
    Built built = build({}, Json::object());
    ASSERT_TRUE(built.app);
    headless::Driver driver(*built.app);
    headless::LoopThread loop(*built.app);
    // The listener appends to payloads while the test reads them, so both sides take the mutex.
    std::mutex mutex;
    std::vector<std::string> payloads;
    built.app->handle().listen(std::string(plugins::k_deep_link_event), [&](const Event& event) {
        std::lock_guard lock(mutex);
        payloads.push_back(event.payload);
    });
    // Each emit becomes one event whose payload is a JSON array of the links' hrefs; an empty list
    // still sends an event, carrying [].
    ASSERT_TRUE(built.deep_link->emit_new_urls(
        {parse_url("tester://auth/complete?ott=1"), parse_url("tester://b")}));
    ASSERT_TRUE(built.deep_link->emit_new_urls({}));
    ASSERT_TRUE(driver.sync());
    std::lock_guard lock(mutex);
    EXPECT_EQ(payloads,
              (std::vector<std::string>{R"(["tester://auth/complete?ott=1","tester://b"])", "[]"}));
}

TEST(DeepLink, EmittingAfterTheAppEndedFails) {
    Built built = build({}, Json::object());
    ASSERT_TRUE(built.app);
    DeepLink* deep_link = built.deep_link;
    { headless::LoopThread loop(*built.app); }
    Status late = deep_link->emit_new_urls({parse_url("tester://x")});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the application is not running");
}

} // namespace
} // namespace sarvo
