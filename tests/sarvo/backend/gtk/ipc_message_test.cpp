/*
 * Tests the GTK backend's handling of messages from the page script. A message is split into
 * secret, body and command, and the body is read either as JSON or as a '#'-prefixed byte list,
 * under a nesting bound. The secret is compared with the window's own. Replies are built from the
 * core's answer: an ordered value keeps its key order, and rejection texts pass through unchanged.
 * receive_ipc_message ties these steps together, with a test core that records each page call and
 * answers at once and a sink that collects replies, exactly one per message in every case here.
 */
#include "ipc_message.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo::gtk {
namespace {

// The first line break ends the secret and the second ends the body; everything after that is the
// command. Text with fewer than two line breaks is refused, while "\n\n" gives three empty parts.
TEST(IpcMessage, SplitsSecretBodyAndCommand) {
    struct Case {
        std::string_view text;
        bool ok;
        std::string_view secret;
        std::string_view body;
        std::string_view command;
    };
    const Case cases[] = {
        {"abc\n{\"a\":1}\necho", true, "abc", "{\"a\":1}", "echo"},
        // The command is the rest of the text, line breaks included.
        {"abc\n{}\nplugin:app|version\nmore", true, "abc", "{}", "plugin:app|version\nmore"},
        {"\n\n", true, "", "", ""},
        {"abc\n#[1,2]\n", true, "abc", "#[1,2]", ""},
        {"abc", false, "", "", ""},
        {"abc\n{}", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto message = split_ipc_message(c.text);
        ASSERT_EQ(message.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(message->secret, c.secret);
            EXPECT_EQ(message->body, c.body);
            EXPECT_EQ(message->command, c.command);
        }
    }
}

// A body starting with '#' is read as a byte list, so "#[0,1,255]" gives three bytes. Any other
// body is parsed as JSON, and null is a valid value.
TEST(IpcMessage, ReadsJsonAndBytePayloads) {
    auto object = read_ipc_payload("{\"a\":1,\"c\":{\"e\":[1,null]}}");
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(std::get<Json>(*object), Json::parse(R"({"a":1,"c":{"e":[1,null]}})"));

    auto null_value = read_ipc_payload("null");
    ASSERT_TRUE(null_value.has_value());
    EXPECT_TRUE(std::get<Json>(*null_value).is_null());

    auto bytes = read_ipc_payload("#[0,1,255]");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*bytes), (std::vector<std::uint8_t>{0, 1, 255}));

    auto empty_bytes = read_ipc_payload("#[]");
    ASSERT_TRUE(empty_bytes.has_value());
    EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(*empty_bytes).empty());
}

// Every refusal carries the same text, whether the body has a byte outside 0 to 255, a fraction, a
// string, nested arrays, a non-array after '#', or broken or empty JSON.
TEST(IpcMessage, RefusesMalformedPayloads) {
    for (const std::string_view body :
         {"", "{", "{\"a\":}", "#", "#[256]", "#[-1]", "#[1.5]", "#[\"1\"]", "#{}", "#[1,[2]]"}) {
        SCOPED_TRACE(std::string(body));
        const auto payload = read_ipc_payload(body);
        ASSERT_FALSE(payload.has_value());
        EXPECT_EQ(payload.error(), "malformed IPC arguments");
    }
}

TEST(IpcMessage, RefusesArgumentsNestedPastTheBound) {
    // nested(2) gives "[[]]", an array two levels deep.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const auto at_bound = read_ipc_payload(nested(k_max_json_depth));
    ASSERT_TRUE(at_bound.has_value());
    EXPECT_TRUE(json_depth_within(std::get<Json>(*at_bound)));
    // The first three bodies each reach one level past the bound; in the third, the object member
    // adds the extra level. The last body never closes its million brackets. All four are refused
    // with the same text.
    for (const std::string& body :
         {nested(k_max_json_depth + 1), "#" + nested(k_max_json_depth + 1),
          "{\"a\":" + nested(k_max_json_depth) + "}", std::string(1'000'000, '[')}) {
        SCOPED_TRACE(body.substr(0, 40));
        const auto payload = read_ipc_payload(body);
        ASSERT_FALSE(payload.has_value());
        EXPECT_EQ(payload.error(), "malformed IPC arguments");
    }
}

// Only identical strings match. A change in the first or last character fails, and so does a
// string that is shorter, longer or empty.
TEST(IpcMessage, ComparesSecretsExactly) {
    struct Case {
        std::string_view expected;
        std::string_view given;
        bool equal;
    };
    const Case cases[] = {
        {"0123abcd", "0123abcd", true},   {"0123abcd", "0123abce", false},
        {"0123abcd", "0123abc", false},   {"0123abcd", "", false},
        {"0123abcd", "0123abcdX", false}, {"0123abcd", "1123abcd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given));
        EXPECT_EQ(secrets_equal(c.expected, c.given), c.equal);
    }
}

// Makes 64 secrets, each 32 lowercase hex characters; the set's size of 64 shows they are all
// distinct. A failure to make one is reported through the error.
TEST(IpcMessage, WindowSecretsAreFreshHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto secret = make_window_secret();
        ASSERT_TRUE(secret.has_value()) << secret.error();
        ASSERT_EQ(secret->size(), 32u);
        EXPECT_EQ(secret->find_first_not_of("0123456789abcdef"), std::string::npos) << *secret;
        seen.insert(*secret);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(IpcMessage, FillsTheSecretIntoThePageScript) {
    const std::string_view source = ipc_script_template();
    // The embedded bytes are the script file itself, NUL excluded.
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(source.find('\0'), std::string_view::npos);
    EXPECT_NE(source.find(k_ipc_secret_placeholder), std::string_view::npos);
    EXPECT_NE(source.find("__SARVO_INTERNALS__"), std::string_view::npos);
    EXPECT_NE(source.find(k_ipc_handler_name), std::string_view::npos);

    const std::string secret = "00112233445566778899aabbccddeeff";
    const std::string script = ipc_script_for_window(secret);
    EXPECT_EQ(script.find(k_ipc_secret_placeholder), std::string::npos);
    const auto at = script.find(secret);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(script.find(secret, at + 1), std::string::npos);
    // The size check, together with the secret found exactly once and no placeholder left, shows
    // the placeholder appeared once and was replaced by the secret and nothing else.
    EXPECT_EQ(script.size(), source.size() - k_ipc_secret_placeholder.size() + secret.size());
}

// An ordered value keeps its key order, while a sorted Json writes "a" before "b". A resolved
// answer becomes JSON text, a rejected string becomes its raw text, and a rejected non-string
// becomes its JSON text.
TEST(IpcMessage, RepliesWithJsonOrErrorText) {
    struct Case {
        InvokeAnswer answer;
        bool ok;
        std::string_view text;
    };
    const Case cases[] = {
        // Members are written in the order the answer holds them, at every depth.
        {{true, OrderedJson::parse(R"({"b":[1,{"z":0,"y":1}],"a":"x"})")},
         true,
         R"({"b":[1,{"z":0,"y":1}],"a":"x"})"},
        {{true, Json::parse(R"({"b":[1,2],"a":"x"})")}, true, R"({"a":"x","b":[1,2]})"},
        {{true, Json()}, true, "null"},
        {{true, Json("text")}, true, R"("text")"},
        // Error texts arrive unchanged, quotes, line breaks and all.
        {{false, Json("Command echo not allowed by ACL")},
         false,
         "Command echo not allowed by ACL"},
        {{false, Json("quote \" backslash \\ line\nend \u2713")},
         false,
         "quote \" backslash \\ line\nend \u2713"},
        // A rejection with another value is its JSON text.
        {{false, Json::parse(R"({"code":7})")}, false, R"({"code":7})"},
        // The engine takes a C string: a NUL inside the text is replaced, not a cut.
        {{false, Json(std::string("a\0b", 3))},
         false,
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const IpcReply reply = make_ipc_reply(c.answer);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.text, c.text);
    }
}

// The value as the core hands it over gives the same text as the answer made from it: a sorted
// value in ascending key order, an ordered one as it stands, an error text as it is.
TEST(IpcMessage, RepliesWithTheValueAsTheCoreHandsItOver) {
    const Json sorted = Json::parse(R"({"b":[1,{"z":0,"y":1}],"a":"x"})");
    const OrderedJson ordered = OrderedJson::parse(R"({"b":[1,{"z":0,"y":1}],"a":"x"})");
    // A single byte that is not valid UTF-8. Its reply is the fixed "[unserializable]" string, not
    // a failure.
    const Json broken = Json(std::string("\xFF"));
    struct Case {
        std::string_view name;
        bool ok;
        AnswerValue value;
        std::string_view text;
    };
    const Case cases[] = {
        {"sorted", true, AnswerValue(sorted), R"({"a":"x","b":[1,{"y":1,"z":0}]})"},
        {"ordered", true, AnswerValue(ordered), R"({"b":[1,{"z":0,"y":1}],"a":"x"})"},
        {"text resolved", true, AnswerValue::text("line\nend \""), R"("line\nend \"")"},
        {"text rejected", false, AnswerValue::text(std::string_view("a\0b", 3)),
         "a\xEF\xBF\xBD"
         "b"},
        {"sorted rejected", false, AnswerValue(sorted), R"({"a":"x","b":[1,{"y":1,"z":0}]})"},
        {"not UTF-8", true, AnswerValue(broken), R"("[unserializable]")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const IpcReply reply = make_ipc_reply(c.ok, c.value);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.text, c.text);
        // The same value turned into an ordered answer must give the same text, so both
        // make_ipc_reply overloads agree.
        const IpcReply made = make_ipc_reply(InvokeAnswer{c.ok, c.value.to_ordered()});
        EXPECT_EQ(made.text, reply.text);
    }
}

// A core that records each page call and answers it with what it was given.
class RecordingCore final : public RuntimeEvents {
public:
    // Records the label, href, command, compact JSON payload and whether the window was closed,
    // then replies at once with an ordered object echoing the command. std::get<Json> fits because
    // every body sent here is JSON.
    void on_page_call(PageCall call) override {
        calls.push_back(std::string(call.window_label) + " " + call.page_url.href() + " " +
                        call.command + " " + write_compact(std::get<Json>(call.payload)) +
                        (call.window_closed ? " (closed window)" : ""));
        const OrderedJson answer = {{"command", call.command}, {"a", 1}};
        call.reply(true, AnswerValue(answer));
    }
    void on_window_closed(const std::string&) override {}
    void on_menu_item(const std::string&) override {}

    std::vector<std::string> calls;
};

// Keeps every reply so a test can check that each message got exactly one.
class CountedReplies final : public IpcReplySink {
public:
    void send(const IpcReply& reply) override { replies.push_back(reply); }
    std::vector<IpcReply> replies;
};

// Covers a valid message, a command with a line break, a wrong secret, a missing command, an
// ill-formed command, a window without a page, a broken body and a closed window. A reply is ok
// exactly when the core saw a call. The wrong secret and the missing command share one refusal
// text.
TEST(IpcMessage, MessagesBecomePageCallsOrAreRefused) {
    const std::string secret = "00112233445566778899aabbccddeeff";
    const std::optional<url::Url> page = *url::parse("https://brindlow.example/dashboard");
    const std::optional<url::Url> no_page;
    struct Case {
        std::string text;
        bool has_page;
        std::string_view reply; // the text the page gets
        std::string_view call;  // what the core saw, or nothing
        bool closed = false;    // the window was reported closed
    };
    const Case cases[] = {
        {secret + "\n{\"x\":[1]}\nopen_thing", true, R"({"command":"open_thing","a":1})",
         "main https://brindlow.example/dashboard open_thing {\"x\":[1]}"},
        {secret + "\n{}\nname\nwith break", true, R"({"command":"name\nwith break","a":1})",
         "main https://brindlow.example/dashboard name\nwith break {}"},
        {"ffffffffffffffffffffffffffffffff\n{}\nopen_thing", true, k_refused_frame_text, ""},
        {secret + "\n{}", true, k_refused_frame_text, ""},
        {secret + "\n{}\nbad\xED\xA0\x80name", true, k_ill_formed_text, ""},
        {secret + "\n{}\nopen_thing", false, k_no_page_text, ""},
        {secret + "\n{oops\nopen_thing", true, "malformed IPC arguments", ""},
        {secret + "\n{}\nopen_thing", true, R"({"command":"open_thing","a":1})",
         "main https://brindlow.example/dashboard open_thing {} (closed window)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingCore core;
        CountedReplies sink;
        receive_ipc_message(
            c.text, IpcWindow{secret, "main", c.has_page ? page : no_page, c.closed}, core, sink);
        // Every message, refused or not, gets exactly one reply.
        ASSERT_EQ(sink.replies.size(), 1U);
        EXPECT_EQ(sink.replies[0].ok, !c.call.empty());
        EXPECT_EQ(sink.replies[0].text, c.reply);
        EXPECT_EQ(core.calls, c.call.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{std::string(c.call)});
    }
}

} // namespace
} // namespace sarvo::gtk
