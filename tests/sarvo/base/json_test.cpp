#include "sarvo/base/json.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace sarvo {
namespace {

struct Case {
    std::string_view name;
    Json value;
    std::string_view expected;
};

TEST(WriteCompact, SortsKeysAtEveryDepthAndEscapesAsJsonRequires) {
    const Case cases[] = {
        {"flat object sorted", Json::parse(R"({"port":1,"host":"x"})"), R"({"host":"x","port":1})"},
        {"nested objects sorted", Json::parse(R"({"b":{"z":1,"a":[{"y":2,"x":3}]},"a":null})"),
         R"({"a":null,"b":{"a":[{"x":3,"y":2}],"z":1}})"},
        {"a key that is a prefix of another sorts first", Json::parse(R"({"ab":1,"a":2,"b":3})"),
         R"({"a":2,"ab":1,"b":3})"},
        {"byte order, upper case before lower case", Json::parse(R"({"b":1,"B":2,"é":3})"),
         "{\"B\":2,\"b\":1,\"\xC3\xA9\":3}"},
        {"non-ASCII written as is", Json("Grüße — ✓"), "\"Grüße — ✓\""},
        {"control characters escaped", Json(std::string("a\nb\t\x01\"\\")),
         R"("a\nb\t\u0001\"\\")"},
        {"numbers and booleans", Json::parse(R"([0,-1.5,true,false])"), "[0,-1.5,true,false]"},
        {"invalid UTF-8 is unserializable", Json(std::string("bad \xFF byte")),
         "\"[unserializable]\""},
        {"invalid UTF-8 deep inside is unserializable",
         Json{{"ok", 1}, {"deep", Json::array({std::string("\xC3")})}}, "\"[unserializable]\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_compact(c.value), c.expected);
    }
    EXPECT_EQ(std::string_view("\"[unserializable]\"").size(), 18u);
}

// The library's own compact writer, strict about UTF-8: the text write_compact must match.
template <class J> std::string library_text(const J& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return "\"[unserializable]\"";
    }
}

// `size` plain bytes with `insert` after every 97th.
std::string long_text(std::size_t size, std::string_view insert) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += static_cast<char>('a' + i % 26);
        if (i % 97 == 96) {
            text += insert;
        }
    }
    return text;
}

TEST(WriteCompact, MatchesTheLibrarysWriterByteForByte) {
    std::vector<Json> values = {
        Json::object(),
        Json::array(),
        Json(""),
        Json(nullptr),
        Json(std::numeric_limits<std::int64_t>::min()),
        Json(std::numeric_limits<std::uint64_t>::max()),
        Json::array({0.0, -0.0, 1.0, 0.1, -1.5e-7, 1e100, 123456789.125,
                     std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}),
        Json::binary({1, 2, 255}),
        Json::binary({}, 7),
        Json::parse(R"({"a":[{},[],{"b":[null,true,false,"x"]}],"":{"":""}})"),
        Json{{"meta", Json{{"next", "/dashboard"}, {"window", "main"}}}, {"n", -3}},
    };
    // Every control character, DEL, and text around each escape.
    for (int byte = 0; byte < 0x20; ++byte) {
        values.emplace_back("a" + std::string(1, static_cast<char>(byte)) + "b");
    }
    const std::string_view texts[] = {
        "\x7F",                // DEL is written as it is
        "\"\\/",               // quote and backslash escaped, slash not
        "\xF0\x9F\x98\x80 ok", // four-byte sequence
        "\xEF\xBF\xBF",        // U+FFFF
        "\xC0\x80",            // overlong
        "\xED\xA0\x80",        // surrogate
        "\xF4\x90\x80\x80",    // above U+10FFFF
        "end \xE2\x82",        // cut short at the end
        "\x80 lone continuation",
        "\xC3\xA9\xFF", // valid, then invalid
    };
    for (std::string_view text : texts) {
        values.emplace_back(std::string(text));
        values.push_back(Json{{std::string(text), 1}}); // as a key too
    }
    // Longer than the writer's buffer: plain, with an escape now and then, with UTF-8 sequences.
    values.emplace_back(long_text(1500, ""));
    values.emplace_back(long_text(1500, "\n"));
    values.emplace_back(long_text(1500, "\xC3\xA9"));
    for (const Json& value : values) {
        const std::string expected = library_text(value);
        SCOPED_TRACE(expected);
        EXPECT_EQ(write_compact(value), expected);
        const OrderedJson ordered = value;
        EXPECT_EQ(write_compact(ordered), library_text(ordered));
    }
}

TEST(WriteCompact, WritesDoublesInTheLibrarysForm) {
    struct DoubleCase {
        double value;
        std::string_view expected;
    };
    const DoubleCase cases[] = {
        {0.1, "0.1"},
        {100.0, "100.0"},
        {-0.0, "-0.0"},
        {1e14, "100000000000000.0"},
        {1e15, "1e+15"},
        {1e16, "1e+16"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {1e-4, "0.0001"},
        {1e-5, "1e-05"},
        {1e-7, "1e-07"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        // Digits that read back exactly but are not the shortest that do ("0.0029104717"): the
        // library's, kept as they are.
        {0.0029104717, "0.0029104716999999998"},
        {-3.407736226711167e16, "-3.4077362267111672e+16"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(write_compact(Json(c.value)), c.expected);
        EXPECT_EQ(write_compact(Json{{"n", c.value}}), "{\"n\":" + std::string(c.expected) + "}");
        EXPECT_EQ(library_text(Json(c.value)), c.expected);
    }
}

TEST(WriteCompact, AppendKeepsWhatWasThereAndUndoesAHalfWrittenValue) {
    std::string out = "prefix ";
    append_compact(out, Json{{"a", 1}, {"b", std::string("ok")}});
    EXPECT_EQ(out, R"(prefix {"a":1,"b":"ok"})");
    // The bad string comes after members already written: they go, the prefix stays.
    out = "prefix ";
    append_compact(out, Json{{"a", "fine"}, {"z", std::string("\xFF")}});
    EXPECT_EQ(out, "prefix \"[unserializable]\"");
}

TEST(WriteCompact, IntoARoomWritesTheSameTextOrSaysItDoesNotFit) {
    const Json values[] = {
        Json{{"next", "/dashboard"}, {"window", "main"}},
        Json{{"a", "\n\"\\"}, {"b", Json::array({1, -2, 2.5, nullptr, true})}},
        Json{{"z", std::string("\xFF")}}, // written as "[unserializable]"
        // The same, with the bad byte past what the marker's room holds of the string.
        Json{{"z", long_text(40, "") + "\xFF"}},
        Json("plain"),
        Json{{"long", long_text(700, "\t")}},
    };
    for (const Json& value : values) {
        const std::string text = write_compact(value);
        SCOPED_TRACE(text);
        std::vector<char> room(text.size() + 4, '#');
        // Exactly the room it needs, and more: the text at the start, nothing after it touched.
        // The marker is written over whatever part of the value went in before the byte that
        // made it unserializable, which may reach past the marker: only what lies beyond the
        // room stays untouched then.
        const bool marker = text == "\"[unserializable]\"";
        for (std::size_t size : {text.size(), text.size() + 4}) {
            std::fill(room.begin(), room.end(), '#');
            const auto written = write_compact_into(std::span<char>(room.data(), size), value);
            ASSERT_TRUE(written.has_value());
            EXPECT_EQ(std::string_view(room.data(), *written), text);
            const std::size_t kept_from = marker ? size : text.size();
            EXPECT_EQ(
                std::count(room.begin() + static_cast<std::ptrdiff_t>(kept_from), room.end(), '#'),
                static_cast<std::ptrdiff_t>(room.size() - kept_from));
        }
        for (std::size_t size : {std::size_t{0}, text.size() / 2, text.size() - 1}) {
            EXPECT_FALSE(write_compact_into(std::span<char>(room.data(), size), value));
        }
    }
    const OrderedJson ordered = OrderedJson{{"token", "t"}, {"next", "/"}};
    std::array<char, 64> room{};
    const auto written = write_compact_into(room, ordered);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(std::string_view(room.data(), *written), R"({"token":"t","next":"/"})");
}

TEST(WriteCompact, OrderedJsonKeepsInsertionOrder) {
    OrderedJson handoff;
    handoff["token"] = "t";
    handoff["next"] = "/dashboard";
    EXPECT_EQ(write_compact(handoff), R"({"token":"t","next":"/dashboard"})");
}

// Arrays nested `depth` deep, built without recursion.
Json nested_arrays(std::size_t depth) {
    Json value = Json::array();
    for (std::size_t level = 1; level < depth; ++level) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

TEST(JsonDepth, CountsNestedArraysAndObjects) {
    struct DepthCase {
        std::string_view text;
        std::size_t depth; // the smallest bound the value is within
    };
    const DepthCase cases[] = {
        {"1", 0},
        {"\"[{\"", 0},
        {"[]", 1},
        {"{}", 1},
        {R"([1,"a",null])", 1},
        {R"({"a":[1,{"b":[]}]})", 4},
        {R"([[],[[]],[]])", 3},
        // Brackets inside strings, escaped quotes included, do not count.
        {R"(["]]]\"[[[", {"k\"[":"{"}])", 2},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const Json value = Json::parse(c.text);
        EXPECT_TRUE(json_depth_within(value, c.depth));
        EXPECT_TRUE(json_text_depth_within(c.text, c.depth));
        if (c.depth > 0) {
            EXPECT_FALSE(json_depth_within(value, c.depth - 1));
            EXPECT_FALSE(json_text_depth_within(c.text, c.depth - 1));
        }
    }
}

TEST(JsonDepth, WritingStopsAtTheBoundWithoutRecursingFurther) {
    const Json deepest = nested_arrays(k_max_written_json_depth);
    EXPECT_EQ(write_compact(deepest), std::string(k_max_written_json_depth, '[') +
                                          std::string(k_max_written_json_depth, ']'));
    EXPECT_EQ(write_compact(nested_arrays(k_max_written_json_depth + 1)), "\"[unserializable]\"");
    // A record that wraps a value of the deepest kind a page may send is still written whole.
    Json record = Json::object();
    record["meta"] = nested_arrays(k_max_json_depth);
    EXPECT_EQ(write_compact(record), "{\"meta\":" + std::string(k_max_json_depth, '[') +
                                         std::string(k_max_json_depth, ']') + "}");
    // Far deeper than any stack could write recursively: refused, and destroyed, without a crash.
    const Json abysmal = nested_arrays(200'000);
    EXPECT_FALSE(json_depth_within(abysmal));
    EXPECT_EQ(write_compact(abysmal), "\"[unserializable]\"");
    OrderedJson ordered = OrderedJson::array();
    ordered.push_back(OrderedJson::parse(write_compact(deepest)));
    EXPECT_EQ(write_compact(ordered), "\"[unserializable]\"");
    const std::string text(200'000, '[');
    EXPECT_FALSE(json_text_depth_within(text));
}

TEST(JsonStringLiteral, QuotesAndEscapes) {
    EXPECT_EQ(json_string_literal("brindlow:desktop-check-for-updates"),
              "\"brindlow:desktop-check-for-updates\"");
    EXPECT_EQ(json_string_literal("a\"b\\c\n"), R"("a\"b\\c\n")");
}

} // namespace
} // namespace sarvo
