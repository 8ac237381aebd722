#include "sarvo/base/utf8.hpp"

#include <gtest/gtest.h>
#include <string>

namespace sarvo {
namespace {

// Every well-formed and ill-formed shape of the byte table, read by validation, by repair and one
// sequence at a time. The repaired form writes "~" for each U+FFFD to keep the table readable.
TEST(Utf8, ValidatesAndRepairsByMaximalSubparts) {
    struct Case {
        std::string_view input;
        bool valid;
        std::string_view repaired;
    };
    const Case cases[] = {
        {"", true, ""},
        {"plain ASCII, longer than eight bytes", true, "plain ASCII, longer than eight bytes"},
        // The ends of each length, and the code points on both sides of the surrogates.
        {"\xC2\x80\xDF\xBF", true, "\xC2\x80\xDF\xBF"},
        {"\xE0\xA0\x80\xEF\xBF\xBF", true, "\xE0\xA0\x80\xEF\xBF\xBF"},
        {"\xED\x9F\xBF\xEE\x80\x80", true, "\xED\x9F\xBF\xEE\x80\x80"},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true, "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        // Bytes that never appear in UTF-8, or never first.
        {"\x80", false, "~"},
        {"\xBF\xBF", false, "~~"},
        {"\xC0\xAF", false, "~~"},           // overlong "/"
        {"m\xC1\xA1in", false, "m~~in"},     // overlong "a"
        {"\xF5\x80\x80\x80", false, "~~~~"}, // above U+10FFFF by its lead byte
        {"\xFE\xFF", false, "~~"},
        // A lead byte whose second byte is out of its range: the lead byte alone is replaced.
        {"\xE0\x80\x80", false, "~~~"},      // overlong three-byte form
        {"\xE0\x9F\xBF", false, "~~~"},      // overlong U+07FF
        {"\xF0\x8F\xBF\xBF", false, "~~~~"}, // overlong U+FFFF
        {"\xED\xA0\x80", false, "~~~"},      // surrogate U+D800
        {"\xED\xBF\xBF", false, "~~~"},      // surrogate U+DFFF
        {"\xF4\x90\x80\x80", false, "~~~~"}, // U+110000
        // Truncated sequences: one replacement for the whole valid prefix.
        {"\xC3", false, "~"},
        {"\xE2\x9C", false, "~"},
        {"\xF0\x9F\x98", false, "~"},
        {"\xF0\x9F\x98x", false, "~x"},
        {"\xE2\x9C\xE2\x9C\x93", false, "~\xE2\x9C\x93"}, // the next lead byte starts afresh
        // Unicode's own example of the practice.
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         false, "a~~~b~c~~d"},
        // An error after a run of ASCII, past the eight-byte steps.
        {"0123456789\xFF", false, "0123456789~"},
        {"01234567\xC3\xA9\xFF", false, "01234567\xC3\xA9~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
        std::string expected;
        for (const char ch : c.repaired) {
            expected += ch == '~' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
        }
        EXPECT_EQ(to_valid_utf8(c.input), expected);
        // Sequence by sequence: the decoder's lengths cover the input exactly, and a text is valid
        // exactly when every sequence is well-formed.
        std::size_t at = 0;
        bool all_well_formed = true;
        while (at < c.input.size()) {
            const Utf8Sequence sequence = decode_utf8(c.input.substr(at));
            ASSERT_GE(sequence.length, 1U);
            all_well_formed = all_well_formed && sequence.well_formed;
            at += sequence.length;
        }
        EXPECT_EQ(at, c.input.size());
        EXPECT_EQ(all_well_formed, c.valid);
    }
}

TEST(Utf8, DecodesOneSequence) {
    struct Case {
        std::string_view input;
        char32_t code_point;
        std::size_t length;
        bool well_formed;
    };
    const Case cases[] = {
        {"", k_replacement_character, 0, false},
        {"a", U'a', 1, true},
        {"\xC3\xA9x", 0xE9, 2, true},
        {"\xE2\x9C\x93", 0x2713, 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"\xC1\xA1", k_replacement_character, 1, false},
        {"\xE2\x9C", k_replacement_character, 2, false},
        {"\xF0\x9F\x98x", k_replacement_character, 3, false},
        {"\xED\xA0\x80", k_replacement_character, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        const Utf8Sequence sequence = decode_utf8(c.input);
        EXPECT_EQ(sequence.code_point, c.code_point);
        EXPECT_EQ(sequence.length, c.length);
        EXPECT_EQ(sequence.well_formed, c.well_formed);
    }
}

} // namespace
} // namespace sarvo
