/*
 * Checks parse_semver on texts that follow the semantic versioning grammar and on texts that break
 * it. A valid text must give the expected major, minor, patch, prerelease and build fields and
 * must come back unchanged from to_string; an invalid one must be refused with a non-empty error
 * text.
 */
#include "sarvo/base/semver.hpp"

#include <gtest/gtest.h>

namespace sarvo {
namespace {

TEST(SemVer, ParsesValidVersionsAndFormatsThemBack) {
    struct Case {
        std::string_view text;
        SemVer expected;
    };
    // Fields go in the order major, minor, patch, prerelease, build; the last case is
    // 18446744073709551615, the largest 64-bit unsigned value, which must still parse.
    const Case cases[] = {
        {"0.1.24", {0, 1, 24, "", ""}},
        {"0.0.4", {0, 0, 4, "", ""}},
        {"1.2.3", {1, 2, 3, "", ""}},
        {"10.20.30", {10, 20, 30, "", ""}},
        {"1.1.2-prerelease+meta", {1, 1, 2, "prerelease", "meta"}},
        {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
        {"1.0.0-alpha.beta.1", {1, 0, 0, "alpha.beta.1", ""}},
        {"1.0.0-alpha0.valid", {1, 0, 0, "alpha0.valid", ""}},
        {"1.0.0-rc.1+build.1", {1, 0, 0, "rc.1", "build.1"}},
        {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
        {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", {1, 0, 0, "", "0.build.1-rc.10000aaa-kk-0.1"}},
        {"1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay",
         {1, 0, 0, "alpha-a.b-c-somethinglong", "build.1-aef.1-its-okay"}},
        {"1.0.0+001", {1, 0, 0, "", "001"}},
        {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_semver(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
        // The round trip shows to_string keeps the text as given, such as the leading zeros of the
        // build "001".
        EXPECT_EQ(to_string(*parsed), c.text);
    }
}

TEST(SemVer, RejectsInvalidTexts) {
    // Leading zeros are refused in each number and in a numeric prerelease identifier ("0123"),
    // and so are empty identifiers, characters outside letters, digits and hyphens, surrounding
    // spaces, a "v" prefix, a second "+", and a major one past the 64-bit range.
    const std::string_view cases[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "01.1.1",
        "1.01.1",
        "1.1.01",
        "1.2.3-0123",
        "1.2.3-0123.0",
        "1.2.3-",
        "1.2.3+",
        "1.2.3-a..b",
        "1.2.3+a..b",
        "1.2.3-a_b",
        "1.2.-3",
        "-1.2.3",
        "a.b.c",
        " 1.2.3",
        "1.2.3 ",
        "1.2.3-beta!",
        "v1.2.3",
        "1.2.3+a+b",
        "18446744073709551616.0.0",
        "1..3",
    };
    for (const std::string_view text : cases) {
        SCOPED_TRACE(text);
        const auto parsed = parse_semver(text);
        EXPECT_FALSE(parsed.has_value());
        // The guard keeps error() from being called on a value when a case wrongly parses.
        if (!parsed) {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

} // namespace
} // namespace sarvo
