/*
 * Checks the three URL helpers of the workspace against case tables and against the URL parser
 * itself. normalize_path trims blanks and keeps only a path that starts with exactly one slash,
 * else it returns the caller's fallback. normalize_next_path and NextPathRule apply that rule and
 * also refuse any path that a page would read as naming a host, using "/dashboard" as their
 * fallback. The third test resolves each kept or refused path against real pages to show that the
 * refusals follow the parser. build_app_url keeps only the origin of a start URL, joins the path
 * to it, and returns the parser's error text when that fails.
 */
#include "brindlow/workspace/app_urls.hpp"
#include "sarvo/url/url.hpp"

#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace brindlow {
namespace {

// Trimming covers Unicode blanks (U+00A0, U+3000) as well as ASCII ones. Anything left that is
// empty, relative ("settings", "./settings") or protocol-relative ("//…") gives the fallback. A
// backslash, ".." or a query after the first slash is returned unchanged.
TEST(NormalizePath, AcceptsOnlyPlainInAppPaths) {
    struct Case {
        std::optional<std::string_view> path;
        std::string_view expected;
    };
    // " \t/settings\t " trims to "/settings" and is kept. "  //evil.example" trims to
    // "//evil.example" and is refused, so trimming comes before the double-slash check.
    const Case cases[] = {
        {" \t/settings\t ", "/settings"},
        {"/", "/"},
        {"/a b", "/a b"},
        {"   ", "/fallback"},
        {"", "/fallback"},
        {std::nullopt, "/fallback"},
        {"settings", "/fallback"},
        {"./settings", "/fallback"},
        {"//evil.example/x", "/fallback"},
        {"  //evil.example", "/fallback"},
        {"\u00A0/nbsp\u00A0", "/nbsp"},
        {"\u3000/ideographic\u3000", "/ideographic"},
        {"/\\back", "/\\back"},
        {"/../up?q#f", "/../up?q#f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path ? std::string(*c.path) : std::string("<none>"));
        EXPECT_EQ(normalize_path(c.path, "/fallback"), c.expected);
    }
}

// Unlike normalize_path, no fallback is passed here; every refusal comes back as "/dashboard".
TEST(NormalizeNextPath, KeepsOnlyPathsThatKeepThePagesHost) {
    struct Case {
        std::optional<std::string_view> next;
        std::string_view expected;
    };
    const Case cases[] = {
        // What normalize_path refuses is refused here too, with the sign-in default.
        {std::nullopt, "/dashboard"},
        {"", "/dashboard"},
        {"reports", "/dashboard"},
        {"//evil.example", "/dashboard"},
        {"  //evil.example/x", "/dashboard"},
        // A URL parser drops tabs and line breaks anywhere and reads "\" as "/" in http(s)
        // URLs: each of these is "//evil.example" to the page that navigates to it.
        {"/\\evil.example", "/dashboard"},
        {"/\\/evil.example", "/dashboard"},
        {"/\t/evil.example", "/dashboard"},
        {"/\n/evil.example", "/dashboard"},
        {"/\r/evil.example", "/dashboard"},
        {"/\t\\evil.example/x?y#z", "/dashboard"},
        {"/\\\\evil.example", "/dashboard"},
        // A host of its own is refused even where it names the service's.
        {"/\\brindlow.example/x", "/dashboard"},
        {"/\t/localhost:3000/x", "/dashboard"},
        // So are the hosts of the pages the rule itself resolves against.
        {"/\\one.invalid/", "/dashboard"},
        {"/\t/two.invalid/", "/dashboard"},
        // Paths a page cannot resolve at all: an empty host, a bad port.
        {"/\\", "/dashboard"},
        {"/\t/", "/dashboard"},
        {"/\\brindlow.example:99999/", "/dashboard"},
        // Percent-encoded, the same characters are plain path text on the service.
        {"/%5Cevil.example", "/%5Cevil.example"},
        {"/%5C/evil.example", "/%5C/evil.example"},
        {"/%09/evil.example", "/%09/evil.example"},
        {"/%2F/evil.example", "/%2F/evil.example"},
        // Backslashes, tabs and ".." further on keep the page's host, so they are kept as given.
        {"/reports\\7", "/reports\\7"},
        {"/a/\t/b", "/a/\t/b"},
        {"/../../etc", "/../../etc"},
        {"/@evil.example", "/@evil.example"},
        {"/?next=//evil.example#//x", "/?next=//evil.example#//x"},
        {" /projects/7?tab=files#top ", "/projects/7?tab=files#top"},
        {"/caf\xC3\xA9", "/caf\xC3\xA9"},
        {"/", "/"},
    };
    // A default-constructed rule must give exactly what the free function gives on every case.
    const NextPathRule rule;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next ? std::string(*c.next) : std::string("<none>"));
        EXPECT_EQ(normalize_next_path(c.next), c.expected);
        EXPECT_EQ(rule.normalize(c.next), c.expected);
    }
}

// Whether the URL parser resolves `path` against `page` on the page's own origin.
bool stays_on(std::string_view page, std::string_view path) {
    auto base = sarvo::url::parse(page);
    auto target = sarvo::url::parse(path, &*base);
    return target && sarvo::url::serialize_origin(target->origin()) ==
                         sarvo::url::serialize_origin(base->origin());
}

// Rather than trusting a list of bad spellings, each accepted path is resolved against seven pages
// with different host and port kinds. A path that normalize_next_path keeps must stay on all seven
// origins. A path it refuses must leave at least one, and must come back as "/dashboard". Some
// pages sit on evil.example, so a path naming that host still leaves the other pages.
TEST(NormalizeNextPath, AKeptPathStaysOnEveryHttpOriginAndARefusedOneLeavesOneOfThem) {
    // Pages of every kind of host and port, two of them on a host that a refused path names.
    const std::string_view pages[] = {
        "https://brindlow.example/login",  "http://localhost:3000/",
        "https://evil.example/",           "http://evil.example:8080/a/b",
        "http://user:pw@[::1]:8443/x?q#f", "https://10.0.0.1/",
        "https://xn--bcher-kva.example/"};
    // These mix harmless paths (dots, query, control bytes, non-ASCII, inner blanks) with
    // host-naming ones built from "\\" or tab. "/\\" (empty host) and "/\\a:bad" (bad port) fail
    // to resolve on every page, so stays_on is false for all seven and the refusal branch applies.
    const std::string_view nexts[] = {"/",
                                      "/a/",
                                      "/.",
                                      "/..",
                                      "/?",
                                      "/#",
                                      "/:80",
                                      "/a\\b",
                                      "/\x01/x",
                                      "/\x7F",
                                      "/\xC3\xA9",
                                      "/a b",
                                      "/a\x0B/b",
                                      "/\f/x",
                                      "/\\evil.example",
                                      "/\t/evil.example:8080/a",
                                      "/\\user:pw@[::1]:8443/",
                                      "/\\10.0.0.1",
                                      "/\\0x0A.0.0.1/",
                                      "/\\b\xC3\xBC\x63her.example",
                                      "/\\",
                                      "/\\a:bad"};
    for (std::string_view next : nexts) {
        SCOPED_TRACE(next);
        const std::string path = normalize_path(next, "/fallback");
        // Without this, a case that normalize_path already refuses would compare "/fallback"
        // against pages and prove nothing about the next-path rule.
        ASSERT_NE(path, "/fallback") << "a case for normalize_path's own refusals";
        std::size_t kept_on = 0;
        for (std::string_view page : pages) {
            kept_on += stays_on(page, path) ? 1U : 0U;
        }
        // Only two outcomes pass: the path normalize_path gave, unchanged, or the "/dashboard"
        // default.
        if (normalize_next_path(next) == path) {
            EXPECT_EQ(kept_on, std::size(pages));
        } else {
            EXPECT_EQ(normalize_next_path(next), "/dashboard");
            EXPECT_LT(kept_on, std::size(pages));
        }
    }
}

// Only the start URL's origin survives. User info, path, query and fragment are dropped, the
// scheme and host are lowercased, a default port is removed and a non-ASCII host becomes punycode.
// The path is normalized as a path: dot segments are resolved, and "?" and "#" are
// percent-encoded, so they never start a query or fragment. A path normalize_path would refuse
// yields "/". "/\\evil.example" only becomes the path "//evil.example" on the same host.
// Non-http(s) schemes get the service's own message; other failures carry the parser's error text
// as is.
TEST(BuildAppUrl, JoinsTheStartOriginAndThePath) {
    struct Case {
        std::string_view start_url;
        std::string_view path;
        std::string_view expected; // the URL, or the error text
        bool ok;
    };
    const Case cases[] = {
        {"https://user:pw@brindlow.example/some/path?q=1#frag", "/login",
         "https://brindlow.example/login", true},
        {"HTTPS://Brindlow.Example/login", "/login", "https://brindlow.example/login", true},
        {"https://brindlow.example:443/", "/x", "https://brindlow.example/x", true},
        {"http://localhost:80/", "/x", "http://localhost/x", true},
        {"http://localhost:3000/login", "/x", "http://localhost:3000/x", true},
        {"https://brindlow.example:8443", "/x", "https://brindlow.example:8443/x", true},
        {"http://[::1]:3000/", "/x", "http://[::1]:3000/x", true},
        {"https://bücher.example/", "/", "https://xn--bcher-kva.example/", true},
        {"https://brindlow.example", "/a/./b/../c", "https://brindlow.example/a/c", true},
        {"https://brindlow.example", "/a?b#c", "https://brindlow.example/a%3Fb%23c", true},
        {"https://brindlow.example", "/a b", "https://brindlow.example/a%20b", true},
        {"https://brindlow.example", "", "https://brindlow.example/", true},
        {"https://brindlow.example", "settings", "https://brindlow.example/", true},
        {"https://brindlow.example", "//evil.example/x", "https://brindlow.example/", true},
        {"https://brindlow.example", "/\\evil.example", "https://brindlow.example//evil.example",
         true},
        {"https://brindlow.example", "/..\\..\\x", "https://brindlow.example/x", true},
        {"ftp://brindlow.example/", "/", "Desktop start URL must use http or https", false},
        {"file:///tmp/x", "/", "Desktop start URL must use http or https", false},
        {"mailto:someone@brindlow.example", "/", "Desktop start URL must use http or https", false},
        {"brindlow://auth/complete", "/", "Desktop start URL must use http or https", false},
        {"", "/", "relative URL without a base", false},
        {"/login", "/", "relative URL without a base", false},
        {"brindlow", "/", "relative URL without a base", false},
        {"https://", "/", "empty host", false},
        {"https://brindlow.example:port/", "/", "invalid port number", false},
        {"https://brindlow.example:65536/", "/", "invalid port number", false},
        {"https://1.2.3.256/", "/", "invalid IPv4 address", false},
        {"https://[::1:/", "/", "invalid IPv6 address", false},
        {"https://bad<host/", "/", "invalid domain character", false},
        {"https://\uFFFFy/", "/", "invalid international domain name", false},
        {"https://\u00AD/", "/", "invalid international domain name", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start_url << " + " << c.path);
        const auto url = build_app_url(c.start_url, c.path);
        // On a wrong ok flag, the message shows whichever of the value or error came back.
        ASSERT_EQ(url.has_value(), c.ok) << (url ? *url : url.error());
        EXPECT_EQ(c.ok ? *url : url.error(), c.expected);
        // The result's own origin is the one it was built from, so rebuilding from it must give
        // the same URL.
        if (c.ok) {
            // Feeding the answer back in as the start URL gives the same answer.
            EXPECT_EQ(build_app_url(*url, c.path), url);
        }
    }
}

} // namespace
} // namespace brindlow
