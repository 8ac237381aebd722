// Scenario tests of the invoke path on the headless backend: the access check first, then the
// built-in commands or the application's dispatcher, the argument reader's texts and the rule of
// one answer per call.

#include "brindlow/testing/test_context.hpp"
#include "runtime.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"
#include "sarvo/plugins/deep_link.hpp"

#include <atomic>
#include <gtest/gtest.h>

namespace sarvo {
namespace {

using headless::Answer;
using headless::Driver;
using headless::LoopThread;
using testing::parse_url;
using testing::test_context;
using testing::TestAuthority;

// Arrays nested `depth` deep around the number 1, built without recursion.
template <class J = Json> J nested(std::size_t depth) {
    // With depth 0 the value is just 1; with depth 2 it is [[1]].
    J value = 1;
    // Each pass wraps the value so far in one more array, so a depth of 100000 builds without deep
    // recursion.
    for (std::size_t level = 0; level < depth; ++level) {
        J outer = J::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// The commands of the dispatcher below that read their arguments, each kind through the reader.
bool dispatch_argument_readers(Invoke& call, std::atomic<int>& bodies) {
    // Returns true when it handled the name; even a handled call that fails answers with a reject.
    const std::string& name = call.command();
    if (name == "echo_text") {
        // A missing key, a payload that is not an object and a wrong type all come back as an
        // error text, which is handed to reject unchanged.
        auto text = call.arg<std::string>("text");
        if (!text) {
            call.reject(text.error());
            return true;
        }
        // Counted only once every argument has been read, so ArgumentReaderTexts counts only the
        // calls that passed their reader.
        ++bodies;
        call.resolve(Json(*text));
        return true;
    }
    if (name == "set_size") {
        // Width is read before height, so when both are bad the width's text is the one reported.
        auto width = call.arg<double>("width");
        if (!width) {
            call.reject(width.error());
            return true;
        }
        auto height = call.arg<double>("height");
        if (!height) {
            call.reject(height.error());
            return true;
        }
        ++bodies;
        call.resolve(Json(*width + *height));
        return true;
    }
    // Toggle answers but does not count as a body, so it is left out of the bodies counts.
    if (name == "toggle") {
        auto on = call.arg<bool>("on");
        if (!on) {
            call.reject(on.error());
            return true;
        }
        call.resolve(Json(!*on));
        return true;
    }
    if (name == "log_meta") {
        // The result is an error or an optional value; by the tests below, an absent key and null
        // both give no value, while 0 and false give one.
        auto meta = call.optional_arg("meta");
        if (!meta) {
            call.reject(meta.error());
            return true;
        }
        // The first star unwraps the read, the second the optional inside it.
        call.resolve(meta->has_value() ? Json::object({{"meta", **meta}}) : Json("no meta"));
        return true;
    }
    if (name == "any_value") {
        // Reading as Json takes any value, null included, and answers it back unchanged.
        auto value = call.arg<Json>("value");
        if (!value) {
            call.reject(value.error());
            return true;
        }
        call.resolve(*value);
        return true;
    }
    if (name == "read_all") {
        // Every kind of argument through the one reader, as an application's handler uses it.
        auto args = call.args_or_reject<std::string, double, bool, std::optional<Json>>(
            "text", "size", "on", "meta");
        if (!args) {
            return true;
        }
        ++bodies;
        const auto& [text, size, on, meta] = *args;
        call.resolve(Json::array({text, size, on, meta ? *meta : Json("no meta")}));
        return true;
    }
    // Returning false hands the name on to the second dispatcher.
    return false;
}

// The commands of the dispatcher below that break the rule of one answer, or answer values of
// a given depth, member order or caller.
bool dispatch_answer_cases(Invoke& call) {
    const std::string& name = call.command();
    if (name == "answer_twice") {
        // Only the first answer counts: the later resolve and reject are dropped and the page gets
        // "first".
        call.resolve(Json("first"));
        call.resolve(Json("second"));
        call.reject("third");
        return true;
    }
    // Handled but never answered; the shell answers with "returned without an answer".
    if (name == "forget_to_answer") {
        return true;
    }
    // Answers and then reports the name as unhandled; the answer already given is kept instead of
    // "not found".
    if (name == "answer_but_unhandled") {
        call.resolve(Json("kept"));
        return false;
    }
    if (name == "throws") {
        // The thrown message ends up in the reject text "Command throws failed: body blew up".
        throw std::runtime_error("body blew up");
    }
    if (name == "nest" || name == "nest_ordered") {
        // Arrays nested as deep as asked, around the number 1.
        auto depth = call.arg<double>("depth");
        // A missing or unreadable depth gives 0 levels, which is the bare number 1; the cast drops
        // any fraction.
        const std::size_t levels = depth ? static_cast<std::size_t>(*depth) : 0;
        if (name == "nest") {
            call.resolve(nested(levels));
        } else {
            call.resolve(nested<OrderedJson>(levels));
        }
        return true;
    }
    if (name == "record") {
        // The same members, in an order that is not the keys' order, as either kind of value.
        const char* text = R"({"z":1,"a":{"y":2,"b":[{"q":3,"p":4}]}})";
        auto ordered = call.arg<bool>("ordered");
        // A missing or unreadable "ordered" gives the key-sorted kind of value.
        if (ordered && *ordered) {
            call.resolve(OrderedJson::parse(text));
        } else {
            call.resolve(Json::parse(text));
        }
        return true;
    }
    if (name == "caller") {
        // A closed window gives the label followed by a space and nothing more, for example "main
        // ".
        call.resolve(Json(call.window().label() + " " + (call.window().is_open() ? "open" : "")));
        return true;
    }
    return false;
}

// A small dispatcher in the style of an application's: reads its arguments and answers.
bool dispatch(Invoke& call, std::atomic<int>& bodies) {
    // The second dispatcher is tried only when the first returns false.
    return dispatch_argument_readers(call, bodies) || dispatch_answer_cases(call);
}

// One app on the headless backend with a dispatcher, a driver, a running loop and two windows,
// "main" and "other".
class InvokePath : public ::testing::Test {
protected:
    void SetUp() override {
        // By the tests below, these two names are refused, and so is every call from "other" or
        // from another host.
        auto authority = std::make_unique<TestAuthority>(
            std::set<std::string>{"echo_refused", "plugin:opener|open_url"});
        // The app takes ownership of the authority; the raw pointer stays valid only while the app
        // lives.
        m_authority = authority.get();
        // The deep-link plugin adds the plugin:deep-link commands seen in BuiltInCommands.
        auto app = Builder()
                       .plugin(std::make_unique<plugins::DeepLink>(std::vector<std::string>{}))
                       .invoke_handler([this](Invoke& call) { return dispatch(call, m_bodies); })
                       .build(test_context(std::move(authority)));
        ASSERT_TRUE(app) << app.error();
        // Held in optionals so TearDown decides the order in which they are destroyed.
        m_app.emplace(std::move(*app));
        m_driver.emplace(*m_app);
        m_loop.emplace(*m_app);
        for (const char* label : {"main", "other"}) {
            // Opening both windows must succeed, or the test stops in SetUp.
            ASSERT_TRUE(
                WindowBuilder(m_app->handle(), label, parse_url("https://app.example/")).build());
        }
    }
    void TearDown() override {
        // Torn down in reverse of creation: the loop first, then the driver, then the app they
        // use.
        m_loop.reset();
        m_driver.reset();
        m_app.reset();
    }

    // Calls come from "main" unless another label is given.
    Answer call(const std::string& command, const std::string& args, const char* window = "main") {
        return m_driver->call(window, command, args);
    }

    TestAuthority* m_authority = nullptr;
    // Counts the command bodies that ran after their arguments were read; the dispatcher raises
    // it.
    std::atomic<int> m_bodies{0};
    std::optional<App> m_app;
    std::optional<Driver> m_driver;
    std::optional<LoopThread> m_loop;
};

// One call and the answer expected for it: whether it is ok, and the value.
struct Case {
    const char* command;
    const char* args;
    bool ok;
    OrderedJson value; // compared in order: members must come as they stand here
};

// Runs each case and checks the answer's flag and value, with the command and its arguments as the
// trace.
void expect_cases(const std::vector<Case>& cases, const std::function<Answer(const Case&)>& run) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        Answer answer = run(c);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.value);
    }
}

TEST_F(InvokePath, ArgumentReaderTexts) {
    // Extra keys such as "app" and "state" are ignored, while a string or an array as payload
    // reads as if the key were missing.
    std::vector<Case> cases = {
        {"echo_text", R"({"text":" as is "})", true, Json(" as is ")},
        {"echo_text", R"({"text":"x","app":1,"state":2})", true, Json("x")},
        {"echo_text", R"({})", false,
         Json("invalid args `text` for command `echo_text`: command echo_text missing required "
              "key text")},
        {"echo_text", R"("text")", false,
         Json("invalid args `text` for command `echo_text`: command echo_text missing required "
              "key text")},
        {"echo_text", R"([1,2])", false,
         Json("invalid args `text` for command `echo_text`: command echo_text missing required "
              "key text")},
        {"echo_text", R"({"text":5})", false,
         Json("invalid args `text` for command `echo_text`: invalid type: number, expected a "
              "string")},
        {"echo_text", R"({"text":null})", false,
         Json("invalid args `text` for command `echo_text`: invalid type: null, expected a "
              "string")},
        {"set_size", R"({"width":1,"height":2.5})", true, Json(3.5)},
        {"set_size", R"({"width":"300","height":2})", false,
         Json("invalid args `width` for command `set_size`: invalid type: string, expected a "
              "number")},
        {"set_size", R"({"width":null,"height":2})", false,
         Json("invalid args `width` for command `set_size`: invalid type: null, expected a "
              "number")},
        // The first argument that cannot be read is the one reported.
        {"set_size", R"({"height":"bad"})", false,
         Json("invalid args `width` for command `set_size`: command set_size missing required "
              "key width")},
        {"toggle", R"({"on":true})", true, Json(false)},
        {"toggle", R"({"on":1})", false,
         Json("invalid args `on` for command `toggle`: invalid type: number, expected a "
              "boolean")},
        {"log_meta", R"({})", true, Json("no meta")},
        {"log_meta", R"({"meta":null})", true, Json("no meta")},
        {"log_meta", R"({"meta":0})", true, Json::parse(R"({"meta":0})")},
        {"log_meta", R"({"meta":false})", true, Json::parse(R"({"meta":false})")},
        {"any_value", R"({"value":null})", true, Json()},
        {"any_value", R"({"value":[1,"a"]})", true, Json::parse(R"([1,"a"])")},
    };
    expect_cases(cases, [this](const Case& c) { return call(c.command, c.args); });
    // The three bodies are the two echo_text calls that read their text and the one set_size call
    // that read both numbers.
    EXPECT_EQ(m_bodies.load(), 3) << "a body runs only when its arguments were read";
}

TEST_F(InvokePath, ArgsOrRejectGivesEveryValueOrRejectsWithTheFirstReadersText) {
    std::vector<Case> cases = {
        {"read_all", R"({"meta":{"k":1},"on":true,"size":2.5,"text":"t"})", true,
         Json::parse(R"(["t",2.5,true,{"k":1}])")},
        {"read_all", R"({"text":"t","size":1,"on":false,"meta":null})", true,
         Json::parse(R"(["t",1.0,false,"no meta"])")},
        {"read_all", R"({"size":"2"})", false,
         Json("invalid args `text` for command `read_all`: command read_all missing required "
              "key text")},
        {"read_all", R"({"text":"t","size":"2","on":1})", false,
         Json("invalid args `size` for command `read_all`: invalid type: string, expected a "
              "number")},
        {"read_all", R"({"text":"t","size":2})", false,
         Json("invalid args `on` for command `read_all`: command read_all missing required key "
              "on")},
    };
    expect_cases(cases, [this](const Case& c) { return call(c.command, c.args); });
    // A bytes payload fails the first reader, so the reject names `text`.
    Answer bytes = m_driver->call_bytes("main", "read_all", {1, 2, 3});
    EXPECT_FALSE(bytes.ok);
    EXPECT_EQ(bytes.value, OrderedJson("invalid args `text` for command `read_all`: command "
                                       "read_all expected a value for key text but the IPC "
                                       "call used a bytes payload"));
    // Only the two read_all calls whose arguments all read ran a body.
    EXPECT_EQ(m_bodies.load(), 2) << "a rejected call runs no body";
}

TEST_F(InvokePath, BytesPayloadIsNotReadAsArguments) {
    struct BytesCase {
        const char* command;
        const char* key;
    };
    for (const BytesCase& c : std::vector<BytesCase>{
             {"echo_text", "text"}, {"set_size", "width"}, {"log_meta", "meta"}}) {
        SCOPED_TRACE(c.command);
        Answer answer = m_driver->call_bytes("main", c.command, {1, 2, 3});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value,
                  OrderedJson("invalid args `" + std::string(c.key) + "` for command `" +
                              c.command + "`: command " + c.command + " expected a value for key " +
                              c.key + " but the IPC call used a bytes payload"));
    }
    EXPECT_EQ(m_bodies.load(), 0);
}

TEST_F(InvokePath, NamesTheDispatcherDoesNotHandleAreNotFound) {
    // Names must match exactly: case, trailing space and dash all count, and an empty name leaves
    // two spaces in the text.
    std::vector<Case> cases = {
        {"unknown_command", "{}", false, Json("Command unknown_command not found")},
        {"Echo_text", "{}", false, Json("Command Echo_text not found")},
        {"echo_text ", "{}", false, Json("Command echo_text  not found")},
        {"echo-text", "{}", false, Json("Command echo-text not found")},
        {"", "{}", false, Json("Command  not found")},
    };
    expect_cases(cases, [this](const Case& c) { return call(c.command, c.args); });
}

TEST_F(InvokePath, AccessCheckComesFirstAndRefusesBeforeAnyArgumentIsRead) {
    // The checks are counted from here, so the difference only covers the four calls below.
    int before = m_authority->checks.load();
    std::vector<Case> cases = {
        {"echo_refused", "{}", false, Json("Command echo_refused not allowed by ACL")},
        {"plugin:opener|open_url", R"({"url":"https://x.example"})", false,
         Json("Command plugin:opener|open_url not allowed by ACL")},
    };
    expect_cases(cases, [this](const Case& c) { return call(c.command, c.args); });
    // Another window, and a page of a refused host, are refused for every name.
    Answer other = call("echo_text", R"({"text":"x"})", "other");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.value, OrderedJson("Command echo_text not allowed by ACL"));
    // The name does not exist, yet the refusal comes first, so the text is "not allowed" instead
    // of "not found".
    Answer evil = m_driver->call("main", "no_such", "{}", parse_url("https://evil.example/"));
    EXPECT_FALSE(evil.ok);
    EXPECT_EQ(evil.value, OrderedJson("Command no_such not allowed by ACL"));
    // One check for each of the four calls.
    EXPECT_EQ(m_authority->checks.load() - before, 4);
    EXPECT_EQ(m_bodies.load(), 0);
}

TEST_F(InvokePath, ExactlyOneAnswerPerCall) {
    // Each case ends with exactly one answer, whether the body answered twice, never, wrongly
    // reported itself as unhandled, or threw.
    std::vector<Case> cases = {
        {"answer_twice", "{}", true, Json("first")},
        {"forget_to_answer", "{}", false,
         Json("Command forget_to_answer returned without an answer")},
        {"answer_but_unhandled", "{}", true, Json("kept")},
        {"throws", "{}", false, Json("Command throws failed: body blew up")},
        {"caller", "{}", true, Json("main open")},
    };
    expect_cases(cases, [this](const Case& c) { return call(c.command, c.args); });
}

TEST_F(InvokePath, ALastCallOfAClosedWindowNeverReachesANewerWindowOfItsLabel) {
    // A backend may still hand over a page's last calls after its window was reported closed,
    // when a newer window can hold the label: "main" is open here.
    struct CallerCase {
        bool window_closed;
        const char* caller;
    };
    // When the call is marked as coming from a closed window, the caller is that closed window
    // ("main " with no "open"), not the newer open "main".
    for (const CallerCase& c : {CallerCase{false, "main open"}, CallerCase{true, "main "}}) {
        SCOPED_TRACE(c.window_closed);
        std::optional<Answer> answer;
        // The page call is handed to the events on the loop thread, and its answer has been given
        // by the time run_on_loop returns.
        ASSERT_TRUE(m_driver->run_on_loop([&] {
            const url::Url page = parse_url("https://app.example/");
            // The answer callback stores the flag and the value as an ordered value for the check
            // below.
            m_driver->events().on_page_call(PageCall{"main", "main", page, "caller", Json::object(),
                                                     [&answer](bool ok, const AnswerValue& value) {
                                                         answer = Answer{ok, value.to_ordered()};
                                                     },
                                                     c.window_closed});
        }));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->value, OrderedJson(c.caller));
    }
}

TEST_F(InvokePath, AnswersNestedPastTheBoundAreRejected) {
    const auto refused = [](const std::string& command) {
        // The refusal text carries the bound's number as it is.
        return Json("Command " + command + " answered a value nested deeper than " +
                    std::to_string(k_max_json_depth) + " levels");
    };
    std::vector<Case> cases = {
        {"nest", "{\"depth\":512}", true, nested(k_max_json_depth)},
        {"nest", "{\"depth\":513}", false, refused("nest")},
        {"nest", "{\"depth\":100000}", false, refused("nest")},
        {"nest_ordered", "{\"depth\":512}", true, nested<OrderedJson>(k_max_json_depth)},
        {"nest_ordered", "{\"depth\":513}", false, refused("nest_ordered")},
        {"nest_ordered", "{\"depth\":100000}", false, refused("nest_ordered")},
    };
    expect_cases(cases, [this](const Case& c) { return call(c.command, c.args); });
}

TEST_F(InvokePath, AnswersKeepTheMemberOrderOfTheirValue) {
    std::vector<Case> cases = {
        // An ordered value reaches the page as the command built it, at every depth.
        {"record", R"({"ordered":true})", true,
         OrderedJson::parse(R"({"z":1,"a":{"y":2,"b":[{"q":3,"p":4}]}})")},
        // A key-sorted value reaches it sorted.
        {"record", R"({"ordered":false})", true,
         OrderedJson::parse(R"({"a":{"b":[{"p":4,"q":3}],"y":2},"z":1})")},
    };
    // The expected values are ordered values, so the comparison checks member order too.
    expect_cases(cases, [this](const Case& c) { return call(c.command, c.args); });
}

TEST_F(InvokePath, BuiltInCommands) {
    std::vector<Case> cases = {
        {"plugin:app|name", "{}", true, Json("Tester")},
        {"plugin:app|version", "{}", true, Json("1.2.3-beta.1")},
        {"plugin:app|identifier", "{}", true, Json("org.example.sarvo-test")},
        {"plugin:deep-link|register", R"({"protocol":"tester"})", false,
         Json("unsupported platform")},
        {"plugin:deep-link|unregister", "{}", false, Json("unsupported platform")},
        {"plugin:deep-link|is_registered", "{}", false, Json("unsupported platform")},
        {"plugin:deep-link|get_current", "{}", false,
         Json("Command plugin:deep-link|get_current is not provided by this shell")},
        {"plugin:app|sarvo_version", "{}", false,
         Json("Command plugin:app|sarvo_version is not provided by this shell")},
        {"plugin:window|title", "{}", false,
         Json("Command plugin:window|title is not provided by this shell")},
        {"plugin:event|listen", R"({"event":"x"})", false,
         Json("Command plugin:event|listen is not provided by this shell")},
        {"plugin:nothing|here", "{}", false,
         Json("Command plugin:nothing|here is not provided by this shell")},
        {"plugin:app", "{}", false, Json("Command plugin:app is not provided by this shell")},
    };
    expect_cases(cases, [this](const Case& c) { return call(c.command, c.args); });
    EXPECT_EQ(m_bodies.load(), 0) << "built-in names never reach the dispatcher";
}

// Without an invoke handler, a name that is not built in is not found.
TEST(InvokePathWithoutDispatcher, EveryOwnCommandIsNotFound) {
    auto app = Builder().build(test_context());
    ASSERT_TRUE(app);
    Driver driver(*app);
    LoopThread loop(*app);
    ASSERT_TRUE(WindowBuilder(app->handle(), "main", parse_url("https://app.example/")).build());
    Answer answer = driver.call("main", "get_app_version", "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, OrderedJson("Command get_app_version not found"));
}

} // namespace
} // namespace sarvo
