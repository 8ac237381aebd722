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

TEST(JsonStringLiteral, QuotesAndEscapes) {
    EXPECT_EQ(json_string_literal("brindlow:desktop-check-for-updates"),
              "\"brindlow:desktop-check-for-updates\"");
    EXPECT_EQ(json_string_literal("a\"b\\c\n"), R"("a\"b\\c\n")");
}

} // namespace
} // namespace sarvo
