// Sign-in return links, the desktop-bridge URL and the bridge state value: pure functions.

#include "bridge_server.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/signin/auth_return.hpp"
#include "sarvo/url/url.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brindlow {
namespace {

// Checks parse_auth_return against a table of links. A link is taken only when its lower-cased
// scheme equals the given scheme word and its host and path are exactly "auth" and "/complete".
// The last ott and next pairs win, and a blank token refuses the link. A next is trimmed; one that
// is blank, lacks a leading slash, or decodes to a second slash, a backslash or a control
// character becomes "/dashboard".
TEST(ParseAuthReturn, AcceptsOnlyTheSchemeHostAndPathAndReadsTheLastPairs) {
    struct Case {
        std::string_view link;
        std::string_view scheme;
        // std::nullopt means the link is refused; otherwise the token and the next path the parser
        // should hand back.
        std::optional<AuthHandoff> expected;
    };
    const Case cases[] = {
        {"brindlow://auth/complete?ott=abc", "brindlow", AuthHandoff{"abc", "/dashboard"}},
        {"brindlow://auth/complete?ott=abc&next=%2Fprojects%2F7", "brindlow",
         AuthHandoff{"abc", "/projects/7"}},
        // The parser lower-cases the scheme; a scheme word with capitals matches nothing.
        {"BRINDLOW://auth/complete?ott=abc", "brindlow", AuthHandoff{"abc", "/dashboard"}},
        {"Brindlow://auth/complete?ott=abc", "Brindlow", std::nullopt},
        {"other://auth/complete?ott=abc", "brindlow", std::nullopt},
        {"brindlow://AUTH/complete?ott=abc", "brindlow", std::nullopt},
        {"brindlow://auth/complete/?ott=abc", "brindlow", std::nullopt},
        {"brindlow://auth/Complete?ott=abc", "brindlow", std::nullopt},
        {"brindlow://auth/?ott=abc", "brindlow", std::nullopt},
        {"brindlow:/complete?ott=abc", "brindlow", std::nullopt},
        {"brindlow:auth/complete?ott=abc", "brindlow", std::nullopt},
        {"brindlow:///complete?ott=abc", "brindlow", std::nullopt},
        {"brindlow://auth/complete#ott=abc", "brindlow", std::nullopt},
        {"brindlow://auth/complete", "brindlow", std::nullopt},
        {"not a url", "brindlow", std::nullopt},
        {"", "brindlow", std::nullopt},
        // The last pair of a key wins, so a blank last token refuses the link.
        {"brindlow://auth/complete?ott=first&ott=second", "brindlow",
         AuthHandoff{"second", "/dashboard"}},
        {"brindlow://auth/complete?ott=first&ott=", "brindlow", std::nullopt},
        {"brindlow://auth/complete?ott=+%20%09", "brindlow", std::nullopt},
        {"brindlow://auth/complete?ott=%E3%80%80", "brindlow", std::nullopt},
        // The token is kept as decoded, blanks included.
        {"brindlow://auth/complete?ott=%20tok+", "brindlow", AuthHandoff{" tok ", "/dashboard"}},
        {"brindlow://auth/complete?ott=a%2Bb%26c", "brindlow", AuthHandoff{"a+b&c", "/dashboard"}},
        {"brindlow://auth/complete?next=%2Fa&ott=t&next=%2Fb", "brindlow", AuthHandoff{"t", "/b"}},
        {"brindlow://auth/complete?ott=t&next=%2F%2Fevil.example", "brindlow",
         AuthHandoff{"t", "/dashboard"}},
        // Decoded, these are "/\\evil.example" and "/\t/evil.example": a page that navigates to
        // them leaves the service. Encoded twice, they are plain path text.
        {"brindlow://auth/complete?ott=t&next=%2F%5Cevil.example", "brindlow",
         AuthHandoff{"t", "/dashboard"}},
        {"brindlow://auth/complete?ott=t&next=/%09/evil.example", "brindlow",
         AuthHandoff{"t", "/dashboard"}},
        {"brindlow://auth/complete?ott=t&next=/%0A/evil.example", "brindlow",
         AuthHandoff{"t", "/dashboard"}},
        {"brindlow://auth/complete?ott=t&next=/%255Cevil.example", "brindlow",
         AuthHandoff{"t", "/%5Cevil.example"}},
        {"brindlow://auth/complete?ott=t&next=settings", "brindlow",
         AuthHandoff{"t", "/dashboard"}},
        {"brindlow://auth/complete?ott=t&next=", "brindlow", AuthHandoff{"t", "/dashboard"}},
        {"brindlow://auth/complete?ott=t&next=++", "brindlow", AuthHandoff{"t", "/dashboard"}},
        {"brindlow://auth/complete?ott=t&next=+%2Fteam+", "brindlow", AuthHandoff{"t", "/team"}},
        // Port, user information and fragment are not looked at.
        {"brindlow://user:pw@auth:8443/complete?ott=t#frag", "brindlow",
         AuthHandoff{"t", "/dashboard"}},
        {"brindlow://auth/complete?OTT=t", "brindlow", std::nullopt},
    };
    for (const Case& c : cases) {
        // The link names the failing row in the test output, since all rows share one loop.
        SCOPED_TRACE(c.link);
        EXPECT_EQ(parse_auth_return(c.link, c.scheme), c.expected);
    }
}

TEST(BuildDesktopBridgeUrl, KeepsOnlyTheStartOriginAndEncodesNext) {
    struct Case {
        std::string_view start_url;
        std::string_view next;
        std::string_view expected; // the URL, or "error: " and the error text
    };
    const Case cases[] = {
        {"https://brindlow.example/login", "/dashboard",
         "https://brindlow.example/auth/desktop-bridge?next=%2Fdashboard"},
        {"https://user:pw@brindlow.example:8443/login?x=1#top", "/projects/7",
         "https://brindlow.example:8443/auth/desktop-bridge?next=%2Fprojects%2F7"},
        {"HTTP://LOCALHOST:80/a", "/a b?c=d&e#f",
         "http://localhost/auth/desktop-bridge?next=%2Fa+b%3Fc%3Dd%26e%23f"},
        {"http://localhost:3000/login", "/caf\xC3\xA9",
         "http://localhost:3000/auth/desktop-bridge?next=%2Fcaf%C3%A9"},
        {"ftp://brindlow.example/", "/dashboard",
         "error: Desktop start URL must use http or https"},
        {"", "/dashboard", "error: relative URL without a base"},
        {"https://", "/dashboard", "error: empty host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_url);
        auto url = build_desktop_bridge_url(c.start_url, c.next);
        // Folding an error into "error: " plus its text lets one expected column cover both
        // outcomes.
        EXPECT_EQ(url ? *url : "error: " + url.error(), c.expected);
    }
}

// Sends each target to check_bridge_target as a raw GET request line and compares the result with
// sarvo::url::parse of the same target on that host and port. The check must refuse exactly the
// targets the parser refuses and report the parser's pathname. It passes only when that pathname
// is "/auth/complete".
TEST(BridgeTarget, ReadsPathAndQueryAsTheUrlParserDoes) {
    // The usual sign-in target, its near misses and query bytes the parser encodes or cuts off:
    // the path and query the checks see are the parser's own.
    const std::string_view targets[] = {
        "/auth/complete",
        "/auth/complete?",
        "/auth/complete?state=bridge-1&ott=t&next=%2Fdashboard",
        "/auth/complete?a=b=c&&=x&%zz&%41",
        "/auth/complete?q='x'",
        "/auth/complete?q=\"x\"",
        "/auth/complete?q=<x>",
        "/auth/complete?q=a#frag",
        "/auth/complete?q=\x01",
        "/auth/complete?q=\x7F",
        "/auth/complete?q=caf\xC3\xA9",
        "/auth/complete?q=a\\b|c^d`e{f}",
        "/auth/complete#x",
        "/auth/complete/",
        "/auth/completed?x",
        "/auth/./complete?x",
        "/auth/%63omplete",
        "/auth/complete\\?x",
    };
    // No socket is opened in this test: the port only goes into the URL text and into the check.
    constexpr std::uint16_t k_port = 43210;
    // Dotted IPv4, a shortened IPv4 form and bracketed IPv6 are each paired with every target, so
    // a host spelling cannot change the outcome unnoticed.
    for (std::string_view host : {"127.0.0.1", "127.1", "[::1]"}) {
        for (std::string_view target : targets) {
            SCOPED_TRACE(std::string(host) + " " + std::string(target));
            const auto url = sarvo::url::parse("http://" + std::string(host) + ":" +
                                               std::to_string(k_port) + std::string(target));
            const BridgeTargetCheck check =
                check_bridge_target(host, k_port, "GET " + std::string(target) + " HTTP/1.1\r\n");
            // A target that passes keeps the default outcome until the state check.
            ASSERT_EQ(!check.passed && check.decision.outcome == BridgeOutcome::invalid_request,
                      !url);
            // A target the parser refuses has nothing more to compare; the assertion above already
            // required the check to refuse it with invalid_request.
            if (!url) {
                continue;
            }
            EXPECT_EQ(check.decision.path, url->pathname());
            // Passing follows the parsed pathname, not the raw text, so near misses such as
            // "/auth/./complete" or "/auth/%63omplete" pass exactly when the parser normalizes
            // them to "/auth/complete".
            EXPECT_EQ(check.passed, url->pathname() == "/auth/complete");
            if (check.passed) {
                // value_or("") makes a bare "?" and a missing query compare alike, both as an
                // empty query.
                EXPECT_EQ(check.query, url->query.value_or(""));
            }
        }
    }
}

// Draws 200 state values and checks each against the form "bridge-" plus the decimal digits of a
// number below 2^128.
TEST(BridgeState, IsBridgeAndDecimalDigitsOfA128BitRandomValue) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string value = new_bridge_state();
        ASSERT_TRUE(value.starts_with("bridge-")) << value;
        // Seven is the length of "bridge-", so this is the number part alone.
        const std::string digits = value.substr(7);
        ASSERT_FALSE(digits.empty());
        ASSERT_LE(digits.size(), 39U) << value; // 2^128 - 1 has 39 digits
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << value;
        // Only zero itself may start with a zero: "bridge-007" would fail, and "bridge-0" passes.
        EXPECT_TRUE(digits == "0" || digits.front() != '0') << value;
        // The set keeps one copy of each distinct value, so a repeated draw shows up as a size
        // below 200.
        seen.insert(value);
    }
    // 200 draws of a 128-bit value never collide unless the source is broken.
    EXPECT_EQ(seen.size(), 200U);
}

// bridge_state_matches compares whole byte strings: a different digit, a shorter or longer value,
// letter case, an empty value and a trailing NUL each refuse the match.
TEST(BridgeState, MatchesOnlyTheSameBytes) {
    struct Case {
        std::string_view provided;
        std::string_view current;
        bool matches;
    };
    // The last row builds its view with length 11 so that the NUL is part of it; a plain literal
    // would stop at the NUL and compare equal.
    const Case cases[] = {
        {"bridge-123", "bridge-123", true},
        {"bridge-124", "bridge-123", false},
        {"bridge-12", "bridge-123", false},
        {"bridge-1234", "bridge-123", false},
        {"", "bridge-123", false},
        {"Bridge-123", "bridge-123", false},
        {std::string_view("bridge-123\0", 11), "bridge-123", false},
    };
    for (const Case& c : cases) {
        // Both values go into the trace, so a failing row shows which pair was compared.
        SCOPED_TRACE(std::string(c.provided) + " vs " + std::string(c.current));
        EXPECT_EQ(bridge_state_matches(c.provided, c.current), c.matches);
    }
}

} // namespace
} // namespace brindlow
