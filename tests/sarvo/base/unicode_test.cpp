/*
 * Checks the white-space trimming of UTF-8 text: each code point in a fixed list is removed from
 * either end in its encoded form, alone or in runs, while white space inside the text stays. Other
 * invisible characters, invalid bytes, lone continuation bytes and cut-off sequences are not white
 * space and stop the trim where they stand. utf8 produces the encoded form of each listed code
 * point, and joined puts the pieces of a case together.
 */
#include "sarvo/base/unicode.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sarvo {
namespace {

// Encodes one code point in the usual one- to four-byte form without checking its range; for
// 0x3000, 0xE0 | 3, 0x80 | 0 and 0x80 | 0 give E3 80 80.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The parts one after the other.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) {
        out += part;
    }
    return out;
}

// The list holds ASCII controls and space, two-byte U+0085 and U+00A0, and the three-byte spaces
// and separators; is_white_space must accept each.
const char32_t k_white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                  0x2029, 0x202F, 0x205F, 0x3000};

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCodePointAtEachEnd) {
    for (const char32_t cp : k_white_space) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
        const std::string ws = utf8(cp);
        EXPECT_TRUE(is_white_space(cp));
        EXPECT_EQ(trim_white_space(ws + "word"), "word");
        EXPECT_EQ(trim_white_space("word" + ws), "word");
        // Repeated white space at each end goes, while the code point between "a" and "b" stays.
        EXPECT_EQ(trim_white_space(joined({ws, ws, "a", ws, "b", ws})), joined({"a", ws, "b"}));
        EXPECT_EQ(trim_white_space(ws), "");
        EXPECT_EQ(trim_start_white_space(joined({ws, "x", ws})), "x" + ws);
        EXPECT_EQ(trim_end_white_space(joined({ws, "x", ws})), ws + "x");
    }
}

TEST(TrimWhiteSpace, KeepsWhatIsNotWhiteSpace) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // E3 80 is U+3000 missing its last byte, so it is kept whole; likewise a dangling lead byte C2
    // after a trimmed NBSP stays, because only a complete white-space sequence is removed.
    const Case cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {utf8(0x200B) + "x" + utf8(0x200B), utf8(0x200B) + "x" + utf8(0x200B)}, // zero width
        {utf8(0xFEFF) + "x" + utf8(0xFEFF), utf8(0xFEFF) + "x" + utf8(0xFEFF)}, // BOM
        {utf8(0x180E) + "x", utf8(0x180E) + "x"},  // Mongolian vowel separator
        {" \xFF ", "\xFF"},                        // invalid byte stays
        {" \xE3\x80 ", "\xE3\x80"},                // truncated U+3000 is not white space
        {"x\xE3\x80", "x\xE3\x80"},                // never cut inside a broken sequence
        {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"}, // lone continuation bytes
        {"\xC2\xA0\xC2", "\xC2"},                  // NBSP trimmed, dangling lead kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_white_space(c.input), c.expected);
    }
}

} // namespace
} // namespace sarvo
