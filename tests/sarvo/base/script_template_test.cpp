// Filling the placeholders of a page script.

#include "sarvo/base/json.hpp"
#include "sarvo/base/script_template.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace sarvo {
namespace {

TEST(ScriptTemplate, ValuesBecomeTheContentOfAStringLiteral) {
    struct Case {
        std::string_view value;
        std::string_view content;
    };
    const Case cases[] = {
        {"brindlow", "brindlow"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"x\ny\rz\tw", "x\\ny\\rz\\tw"},
        {"\x01\x1f\x7f", "\\u0001\\u001f\\u007f"},
        {"\u0085\u009f\u2028\u2029", "\\u0085\\u009f\\u2028\\u2029"},
        {"caf\u00e9\u20ac\u2027\u00a0", "caf\u00e9\u20ac\u2027\u00a0"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        EXPECT_EQ(js_string_content(c.value), c.content);
        // Read back as JSON (whose strings are a subset of JavaScript's), it is the value.
        EXPECT_EQ(Json::parse("\"" + js_string_content(c.value) + "\""), c.value);
    }
}

TEST(ScriptTemplate, EveryPlaceholderIsFilledInOnePass) {
    struct Case {
        const char* name;
        std::string_view script;
        std::string_view expected;
    };
    const Case cases[] = {
        {"both, repeated", "var a = \"__A__\", b = \"__B__\"; f(\"__A__\");",
         "var a = \"1\", b = \"two\\\"\"; f(\"1\");"},
        {"adjacent", "\"__A____B__\"", "\"1two\\\"\""},
        {"none", "var x = 1;", "var x = 1;"},
        {"at both ends", "__A__ __B__", "1 two\\\""},
        {"a half placeholder stays", "__A_ __B", "__A_ __B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fill_script_template(c.script, {{"__A__", "1"}, {"__B__", "two\""}}), c.expected);
    }
    // A value that holds another placeholder's name is not filled in again.
    EXPECT_EQ(fill_script_template("\"__A__\" \"__B__\"", {{"__A__", "__B__"}, {"__B__", "b"}}),
              "\"__B__\" \"b\"");
}

} // namespace
} // namespace sarvo
