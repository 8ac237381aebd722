#include "sarvo/base/json.hpp"

#include <gtest/gtest.h>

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
