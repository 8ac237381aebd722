#include "sarvo/url/url.hpp"
#include "sarvo/urlpattern/urlpattern.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace {

using sarvo::urlpattern::Component;
using sarvo::urlpattern::EmptyComponents;
using sarvo::urlpattern::UrlPattern;

bool matches(const UrlPattern& pattern, std::string_view url_text) {
    auto url = sarvo::url::parse(url_text);
    EXPECT_TRUE(url.has_value()) << url_text;
    return url && pattern.matches(*url);
}

TEST(UrlPattern, MatchesUrlsComponentByComponent) {
    struct Case {
        std::string_view pattern;
        std::string_view url;
        bool expected;
    };
    const Case cases[] = {
        // The access rules' three remote origins.
        {"https://brindlow.example/*", "https://brindlow.example/login", true},
        {"https://brindlow.example/*", "https://brindlow.example/", true},
        {"https://brindlow.example/*", "https://brindlow.example/a/b?x=1#frag", true},
        {"https://brindlow.example/*", "https://user:secret@brindlow.example/", true},
        // The URL parser drops the default port, so writing it changes nothing.
        {"https://brindlow.example/*", "https://brindlow.example:443/x", true},
        {"https://brindlow.example/*", "https://brindlow.example:8443/x", false},
        {"https://brindlow.example/*", "http://brindlow.example/x", false},
        {"https://brindlow.example/*", "https://www.brindlow.example/x", false},
        {"https://brindlow.example/*", "https://evil.brindlow.example/x", false},
        {"https://brindlow.example/*", "https://brindlow.example.evil/x", false},
        {"https://brindlow.example/*", "https://BRINDLOW.example/x", true}, // host is lowered
        {"https://www.brindlow.example/*", "https://www.brindlow.example/settings", true},
        {"http://localhost:3000/*", "http://localhost:3000/login", true},
        {"http://localhost:3000/*", "http://localhost:3001/login", false},
        {"http://localhost:3000/*", "http://localhost/login", false},
        {"http://localhost:3000/*", "https://localhost:3000/login", false},
        // Case-sensitive in the path, query and fragment.
        {"https://a.example/Docs/*", "https://a.example/docs/x", false},
        {"https://a.example/Docs/*", "https://a.example/Docs/x", true},
        // Wildcards in the middle: the fixed texts must follow one another without overlap.
        {"https://a.example/*aba*aba*", "https://a.example/ababa", false},
        {"https://a.example/*aba*aba*", "https://a.example/abaaba", true},
        {"https://a.example/x*y", "https://a.example/xy", true},
        {"https://a.example/x*y", "https://a.example/xzzy", true},
        {"https://a.example/x*y", "https://a.example/xzz", false},
        // Fixed text then a wildcard in the path: the text may end inside a segment or span
        // several.
        {"https://a.example/app/*", "https://a.example/app/x", true},
        {"https://a.example/app/*", "https://a.example/app/", true},
        {"https://a.example/app/*", "https://a.example/app", false},
        {"https://a.example/app/*", "https://a.example/application", false},
        {"https://a.example/app/*", "https://a.example//app/x", false},
        {"https://a.example/a/b*", "https://a.example/a/bc/d", true},
        {"https://a.example/a/b*", "https://a.example/a/c", false},
        {"https://a.example/a/b*", "https://a.example/ab", false},
        // Wildcards in the host and port.
        {"https://*.brindlow.example/*", "https://www.brindlow.example/", true},
        {"https://*.brindlow.example/*", "https://brindlow.example/", false},
        {"https://brindlow.example:*/*", "https://brindlow.example:8443/", true},
        // An escaped "*" is text.
        {"https://a.example/\\*", "https://a.example/*", true},
        {"https://a.example/\\*", "https://a.example/x", false},
        // Fixed text is canonicalized as the URL parser would the URL.
        {"https://a.example/a b", "https://a.example/a%20b", true},
        {"https://caf\xc3\xa9.example/*", "https://xn--caf-dma.example/", true},
        {"https://a.example/x?q=*", "https://a.example/x?q=1", true},
        {"https://a.example/x?q=*", "https://a.example/x?r=1", false},
        {"https://a.example/x#top", "https://a.example/x#top", true},
        {"https://a.example/x#top", "https://a.example/x#bottom", false},
        {"https://u\\:p@a.example/*", "https://u:p@a.example/", true},
        {"https://u\\:p@a.example/*", "https://a.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.url));
        auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(matches(*pattern, c.url), c.expected);
    }
}

TEST(UrlPattern, EmptyComponentsReading) {
    struct Case {
        std::string_view pattern;
        std::string_view url;
        bool wildcard; // the access rules' reading
        bool exact;    // the standard's reading
    };
    const Case cases[] = {
        // A path written as "/", left out or empty matches any path.
        {"https://a.example/", "https://a.example/deep/path", true, false},
        {"https://a.example/", "https://a.example/", true, true},
        {"https://a.example?x=1", "https://a.example/deep?x=1", true, false},
        {"https://a.example", "https://a.example/deep", true, true},
        {"data:", "data:text/plain,hi", true, false},
        // A query or fragment left empty matches any.
        {"https://a.example/p?", "https://a.example/p?x=1", true, false},
        {"https://a.example/p?", "https://a.example/p", true, true},
        {"https://a.example/p#", "https://a.example/p#x", true, false},
        // A fragment after the path sets the query to empty in the standard's reading.
        {"https://a.example/p#x", "https://a.example/p?q#x", true, false},
        // The port left out is the default port in both readings.
        {"https://a.example/", "https://a.example:8443/", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.url));
        auto wildcard = UrlPattern::parse(c.pattern, EmptyComponents::wildcard);
        auto exact = UrlPattern::parse(c.pattern, EmptyComponents::exact);
        ASSERT_TRUE(wildcard.has_value()) << wildcard.error();
        ASSERT_TRUE(exact.has_value()) << exact.error();
        EXPECT_EQ(matches(*wildcard, c.url), c.wildcard);
        EXPECT_EQ(matches(*exact, c.url), c.exact);
    }
}

TEST(UrlPattern, NormalizedComponents) {
    auto pattern = UrlPattern::parse("https://brindlow.example/*");
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->pattern_string(Component::protocol), "https");
    EXPECT_EQ(pattern->pattern_string(Component::username), "*");
    EXPECT_EQ(pattern->pattern_string(Component::password), "*");
    EXPECT_EQ(pattern->pattern_string(Component::hostname), "brindlow.example");
    EXPECT_EQ(pattern->pattern_string(Component::port), "");
    EXPECT_EQ(pattern->pattern_string(Component::pathname), "/*");
    EXPECT_EQ(pattern->pattern_string(Component::search), "*");
    EXPECT_EQ(pattern->pattern_string(Component::hash), "*");

    auto dev = UrlPattern::parse("http://localhost:3000/*");
    ASSERT_TRUE(dev.has_value());
    EXPECT_EQ(dev->pattern_string(Component::port), "3000");

    // The default port written out is dropped, as the URL parser drops it from URLs.
    auto default_port = UrlPattern::parse("https://brindlow.example:443/*");
    ASSERT_TRUE(default_port.has_value());
    EXPECT_EQ(default_port->pattern_string(Component::port), "");
}

TEST(UrlPattern, RefusesWhatItCannotMatchExactly) {
    struct Case {
        std::string_view pattern;
        std::string_view error_start;
    };
    constexpr std::string_view unsupported = "unsupported URL pattern syntax in the ";
    constexpr std::string_view invalid = "invalid URL pattern";
    const Case cases[] = {
        {"https://brindlow.example/:page", unsupported},
        {"https://brindlow.example/(login|logout)", unsupported},
        {"https://{www.}?brindlow.example/*", unsupported},
        {"https://brindlow.example/{x}", unsupported},
        {"https://brindlow.example/*?", unsupported},
        {"https://brindlow.example/*+", unsupported},
        {"https://brindlow.example/**", unsupported},
        {"http{s}://brindlow.example/*", unsupported},
        {"/relative/*", invalid}, // no protocol and no base URL
        {"https://bad host/*", invalid},
        {"https://brindlow.example:99999/*", invalid},
        {"https://brindlow.example/\\", invalid}, // a trailing backslash escapes nothing
        {"https://[::1/*", invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto pattern = UrlPattern::parse(c.pattern);
        ASSERT_FALSE(pattern.has_value());
        EXPECT_TRUE(pattern.error().starts_with(c.error_start)) << pattern.error();
    }
}

TEST(UrlPattern, RelativePatternWithBaseUrl) {
    auto pattern = UrlPattern::parse("/app/*", "https://brindlow.example/login?x#y");
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->pattern_string(Component::hostname), "brindlow.example");
    EXPECT_TRUE(matches(*pattern, "https://brindlow.example/app/home"));
    EXPECT_FALSE(matches(*pattern, "https://brindlow.example/other"));
    EXPECT_FALSE(matches(*pattern, "https://other.example/app/home"));
}

TEST(UrlPattern, MatchesUrlsWithOpaqueHostsAndPaths) {
    auto local = UrlPattern::parse("sarvo://localhost/*");
    ASSERT_TRUE(local.has_value()) << local.error();
    EXPECT_TRUE(matches(*local, "sarvo://localhost/index.html"));
    EXPECT_FALSE(matches(*local, "sarvo://other/index.html"));

    auto mail = UrlPattern::parse("mailto\\:*");
    ASSERT_TRUE(mail.has_value()) << mail.error();
    EXPECT_TRUE(matches(*mail, "mailto:someone@brindlow.example"));
    EXPECT_FALSE(matches(*mail, "tel:+123"));

    // Fixed text then a wildcard, against an opaque path.
    sarvo::urlpattern::UrlPatternInit init;
    init.protocol = "data";
    init.pathname = "text*";
    auto data = UrlPattern::from_init(init);
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_TRUE(matches(*data, "data:text/plain,x"));
    EXPECT_FALSE(matches(*data, "data:image/png,x"));
    EXPECT_FALSE(matches(*data, "data:te"));
}

} // namespace
