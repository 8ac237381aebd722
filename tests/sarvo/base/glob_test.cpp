/*
 * Checks Glob::parse and matches against a table of pattern and label pairs, then checks that
 * malformed patterns fail to parse. Matching covers the whole label case-sensitively, with `*`,
 * `?`, bracket classes with ranges and `!` or `^` negation, `]` as a first member, and backslash
 * escapes. `?` and classes take one UTF-8 code point, while each byte of an ill-formed sequence is
 * a character of its own.
 */
#include "sarvo/base/glob.hpp"

#include <gtest/gtest.h>

namespace sarvo {
namespace {

TEST(Glob, MatchesTheWholeLabelCaseSensitively) {
    struct Case {
        std::string_view pattern;
        std::string_view label;
        bool matches;
    };
    // Traced examples: "*a*a*a*a*" needs four a's, banana has three, so no match; for "m?in" the
    // `?` takes only the byte C1, leaving A1 against "i", while "m*in" takes both bytes.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything", true},
        {"ma*", "main", true},
        {"*in", "main", true},
        {"m*n", "mn", true},
        {"m*n", "mxn", true},
        {"m*n", "mainx", false},
        {"*a*a*", "banana", true},
        {"*a*a*a*a*", "banana", false},
        {"?", "x", true},
        {"?", "", false},
        {"?", "é", true}, // one code point, two bytes
        {"t?mer", "timer", true},
        {"[mt]*", "timer", true},
        {"[mt]*", "other", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"[]]", "]", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"win-[0-9]", "win-7", true},
        {"win-[0-9]", "win-", false},
        // A byte of an ill-formed sequence is a character that matches only itself: an overlong
        // "a" is no "a", and no U+FFFD either.
        {"main", "m\xC1\xA1in", false},
        {"m?in", "m\xC1\xA1in", false},
        {"m[a]in", "m\xC1\xA1in", false},
        {"m*in", "m\xC1\xA1in", true},
        {"m\xC1\xA1in", "m\xC1\xA1in", true},
        {"m\xC1\xA1in", "main", false},
        {"m\xEF\xBF\xBDin", "m\xFFin", false},
        {"*\xFF", "ab\xFF", true},
    };
    for (const Case& c : cases) {
        // Each failure is tagged with the pattern and label it came from.
        SCOPED_TRACE(testing::Message() << c.pattern << " vs " << c.label);
        const auto glob = Glob::parse(c.pattern);
        ASSERT_TRUE(glob.has_value()) << glob.error();
        EXPECT_EQ(glob->matches(c.label), c.matches);
    }
}

TEST(Glob, RefusesMalformedPatterns) {
    // "[abc" and "[!" never close their class, "abc\\" ends on a lone escape, and in "[]" the
    // first `]` is a member, so that class never closes either.
    for (const std::string_view pattern : {"[abc", "abc\\", "[!", "[]"}) {
        SCOPED_TRACE(pattern);
        EXPECT_FALSE(Glob::parse(pattern).has_value());
    }
}

} // namespace
} // namespace sarvo
