// The loopback sign-in bridge over real TCP on its bound port: the responses byte for byte, the
// request checks, the rotating state value, clients that stall, trickle or flood, and the bridge
// URL.

#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/testing/signin_test_app.hpp"
#include "brindlow/testing/tcp_client.hpp"
#include "sarvo/url/url.hpp"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brindlow {
namespace {

using testing::count_of;
using testing::request_once;
using testing::SigninApp;
using testing::TcpClient;
using testing::wait_until;

// The seven answers of the bridge, written out: status line, the four headers, the empty line,
// the body, nothing after it.
std::string response(std::string_view status, std::string_view length, std::string_view body) {
    // The length is passed as text rather than computed, so each table entry states its
    // Content-Length independently of the body; for example, "<h1>Not found</h1>" is 18 bytes.
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Connection: close\r\nContent-Length: " +
           std::string(length) + "\r\n\r\n" + std::string(body);
}

// Built once on first use. The cases refer to answers by these short keys, and `at` throws on an
// unknown key, so a mistyped expectation fails loudly.
const std::map<std::string, std::string>& responses() {
    static const std::map<std::string, std::string> table = {
        {"invalid-request", response("400 Bad Request", "24", "<h1>Invalid request</h1>")},
        {"method", response("405 Method Not Allowed", "27", "<h1>Method not allowed</h1>")},
        {"not-found", response("404 Not Found", "18", "<h1>Not found</h1>")},
        {"state-unavailable",
         response("500 Internal Server Error", "33", "<h1>Bridge state unavailable</h1>")},
        {"invalid-handoff",
         response("400 Bad Request", "73",
                  "<h1>Invalid auth handoff</h1><p>Please restart sign-in from Brindlow.</p>")},
        {"missing-token",
         response("400 Bad Request", "66",
                  "<h1>Missing token</h1><p>Please restart sign-in from Brindlow.</p>")},
        {"complete", response("200 OK", "95",
                              "<h1>Sign-in complete</h1><p>You can return to Brindlow now.</p>"
                              "<script>window.close();</script>")},
    };
    return table;
}

// The next search starts after the inserted text (at + to.size()), so a replacement that itself
// contains `from` is not expanded again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class AuthBridge : public ::testing::Test {
protected:
    // Each test starts the bridge on the main thread and records the port it bound. An assertion
    // failing here ends the test before its body runs.
    void SetUp() override {
        sarvo::Status started = sarvo::fail("not run");
        m_app.on_main([&] { started = start_auth_bridge(m_app.handle()); });
        ASSERT_TRUE(started) << started.error();
        // The port is an optional inside the lock and holds a value only once the bridge is bound.
        auto port = m_app.state().bridge_port.lock();
        ASSERT_TRUE(port->has_value());
        m_port = **port;
    }

    std::string current_state() {
        auto state = m_app.state().bridge_state.lock();
        return *state;
    }

    // Syncs the driver before reading the pending record; the accepted-request cases read it right
    // after their answer arrives.
    std::optional<AuthHandoff> pending() {
        EXPECT_TRUE(m_app.driver().sync());
        auto pending = m_app.state().pending_handoff.lock();
        return *pending;
    }

    sarvo::Result<std::string> bridge_url() {
        sarvo::Result<std::string> url = sarvo::fail("not run");
        // Asks the same command a page would call. Issuing a URL does not rotate the state.
        m_app.on_main([&] { url = get_auth_bridge_url(m_app.handle(), m_app.state()); });
        return url;
    }

    // The request target of the bridge URL a page would be handed.
    std::string bridge_target() {
        auto url = bridge_url();
        EXPECT_TRUE(url) << url.error();
        auto parsed = sarvo::url::parse(*url);
        // Gives e.g. "/auth/complete?state=<current state>". Because the query is already started,
        // callers append "&ott=…".
        return parsed->pathname() + parsed->search();
    }

    SigninApp m_app;
    std::uint16_t m_port = 0;
};

TEST_F(AuthBridge, ListensOnLoopbackAndLogsTheBoundPort) {
    EXPECT_NE(m_port, 0);
    EXPECT_NE(m_app.log_file().find("[INFO] [auth-bridge] auth bridge listening "
                                    "{\"host\":\"127.0.0.1\",\"port\":" +
                                    std::to_string(m_port) + "}"),
              std::string::npos)
        << m_app.log_file();
}

// The checks run in a fixed order: method, then request-target form, then path, then state, then
// token. For example, "POST /elsewhere" gets the method answer, not not-found. A state with no
// token is refused as an invalid handoff because the state is checked first. Only the first
// `state`, `ott` and `next` count. The token is kept with its blanks, while `next` is trimmed and
// then normalized.
TEST_F(AuthBridge, AnswersEachRequestLineAsTheChecksSay) {
    // {S} stands for the state value current when the case runs; accepted cases rotate it.
    struct Case {
        std::string_view name;
        std::string_view request;
        std::string_view expected;
        std::optional<AuthHandoff> handoff = std::nullopt;
    };
    const Case cases[] = {
        {"empty line", "\r\n", "method"},
        {"method alone", "GET\r\n", "not-found"},
        {"lower-case method", "get /auth/complete?state={S}&ott=t1 HTTP/1.1\r\n", "method"},
        {"method checked before path", "POST /elsewhere HTTP/1.1\r\n", "method"},
        {"absolute form", "GET http://127.0.0.1/auth/complete HTTP/1.1\r\n", "invalid-request"},
        {"asterisk form", "OPTIONS * HTTP/1.1\r\n", "invalid-request"},
        {"trailing slash", "GET /auth/complete/?state={S}&ott=t2 HTTP/1.1\r\n", "not-found"},
        {"letter case", "GET /Auth/Complete?state={S}&ott=t3 HTTP/1.1\r\n", "not-found"},
        {"icon", "GET /favicon.ico HTTP/1.1\r\n", "not-found"},
        {"no query", "GET /auth/complete HTTP/1.1\r\n", "invalid-handoff"},
        {"empty state", "GET /auth/complete?state=&ott=t4 HTTP/1.1\r\n", "invalid-handoff"},
        {"wrong state and no token", "GET /auth/complete?state=bridge-1 HTTP/1.1\r\n",
         "invalid-handoff"},
        {"current state second", "GET /auth/complete?state=x&state={S}&ott=t5 HTTP/1.1\r\n",
         "invalid-handoff"},
        {"no token", "GET /auth/complete?state={S} HTTP/1.1\r\n", "missing-token"},
        {"blank token", "GET /auth/complete?state={S}&ott=+%20%09 HTTP/1.1\r\n", "missing-token"},
        {"accepted", "GET /auth/complete?state={S}&ott=tok-a&next=%2Fprojects HTTP/1.1\r\n",
         "complete", AuthHandoff{"tok-a", "/projects"}},
        {"line feed alone, no version", "GET /auth/complete?state={S}&ott=tok-b\n", "complete",
         AuthHandoff{"tok-b", "/dashboard"}},
        {"dot segment", "GET /auth/./complete?state={S}&ott=tok-c HTTP/1.1\r\n", "complete",
         AuthHandoff{"tok-c", "/dashboard"}},
        {"tabs and ideographic space between tokens",
         "GET\t\xE3\x80\x80/auth/complete?state={S}&ott=tok-d\tHTTP/1.1\r\n", "complete",
         AuthHandoff{"tok-d", "/dashboard"}},
        {"first state counts", "GET /auth/complete?state={S}&state=x&ott=tok-e HTTP/1.1\r\n",
         "complete", AuthHandoff{"tok-e", "/dashboard"}},
        {"token kept with its blanks", "GET /auth/complete?state={S}&ott=%20tok-f+ HTTP/1.1\r\n",
         "complete", AuthHandoff{" tok-f ", "/dashboard"}},
        {"first token and first next count",
         "GET /auth/complete?state={S}&ott=tok-g&ott=other&next=%2Fa&next=%2Fb HTTP/1.1\r\n",
         "complete", AuthHandoff{"tok-g", "/a"}},
        {"next of two slashes", "GET /auth/complete?state={S}&ott=tok-h&next=%2F%2Fx HTTP/1.1\r\n",
         "complete", AuthHandoff{"tok-h", "/dashboard"}},
        {"next without slash", "GET /auth/complete?state={S}&ott=tok-i&next=team HTTP/1.1\r\n",
         "complete", AuthHandoff{"tok-i", "/dashboard"}},
        {"next that leaves the origin",
         "GET /auth/complete?state={S}&ott=tok-k&next=/%5Cevil.example HTTP/1.1\r\n", "complete",
         AuthHandoff{"tok-k", "/dashboard"}},
        {"next framed by blanks",
         "GET /auth/complete?state={S}&ott=tok-j&next=+%2Fteam+ HTTP/1.1"
         "\r\nHost: 127.0.0.1\r\n\r\n",
         "complete", AuthHandoff{"tok-j", "/team"}},
    };
    // The state is captured before each case because accepted cases rotate it; the next case then
    // substitutes the new value for {S}.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = current_state();
        const std::string request = replace_all(std::string(c.request), "{S}", before);
        auto answer = request_once(m_port, request);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, responses().at(std::string(c.expected)));
        // Accepted cases must store the expected record and change the state value; refused ones
        // must leave the state as it was.
        if (c.handoff) {
            EXPECT_EQ(pending(), c.handoff);
            EXPECT_NE(current_state(), before) << "an accepted request rotates the state";
        } else {
            EXPECT_EQ(current_state(), before) << "a refused request leaves the state";
        }
    }
    for (std::string_view token : {"tok-a", "tok-b", "tok-c", "tok-d", "tok-e", "tok-f", "tok-g",
                                   "tok-h", "tok-i", "tok-j", "tok-k"}) {
        m_app.expect_never_logged(token);
    }
}

// A connection closed without a line is answered as a wrong method and logged with an empty method
// and path "/". The absolute-form target is answered but gets no request line. That makes five
// connections and four request lines.
TEST_F(AuthBridge, LogsEachParsedRequestAndEachRefusal) {
    TcpClient silent_close(m_port);
    silent_close.finish_sending(); // a client that says nothing and closes
    EXPECT_EQ(silent_close.read_all(), responses().at("method"));
    EXPECT_EQ(request_once(m_port, "GET /auth/complete?state=nope&ott=secret-1 HTTP/1.1\r\n"),
              responses().at("invalid-handoff"));
    EXPECT_EQ(request_once(m_port, "GET /auth/complete?state=" + current_state() + " HTTP/1.1\r\n"),
              responses().at("missing-token"));
    EXPECT_EQ(request_once(m_port, "GET /auth/complete?state=" + current_state() +
                                       "&ott=secret-2&next=%2Fhome HTTP/1.1\r\n"),
              responses().at("complete"));
    EXPECT_EQ(request_once(m_port, "GET http://x/ HTTP/1.1\r\n"),
              responses().at("invalid-request"));
    ASSERT_TRUE(m_app.driver().sync());

    const std::string log = m_app.log_file();
    EXPECT_NE(log.find("[INFO] [auth-bridge] auth bridge request {\"method\":\"\",\"path\":\"/\"}"),
              std::string::npos);
    EXPECT_EQ(count_of(log, "auth bridge request {\"method\":\"GET\",\"path\":\"/auth/complete\"}"),
              3U);
    EXPECT_NE(log.find("[WARN] [auth-bridge] auth bridge rejected request with mismatched state "
                       "{\"path\":\"/auth/complete\"}"),
              std::string::npos);
    EXPECT_NE(log.find("[WARN] [auth-bridge] auth bridge rejected request without one-time token "
                       "{\"path\":\"/auth/complete\"}"),
              std::string::npos);
    EXPECT_NE(log.find("[INFO] [auth-bridge] auth bridge complete {\"next\":\"/home\"}"),
              std::string::npos);
    // An unparsable target gets no line at all: five connections, four request lines.
    EXPECT_EQ(count_of(log, "auth bridge request "), 4U);
    // Warnings go to standard error.
    EXPECT_NE(m_app.console_err().find("auth bridge rejected request with mismatched state"),
              std::string::npos);
    m_app.expect_never_logged("secret-1");
    m_app.expect_never_logged("secret-2");
}

// Issuing the URL twice gives the same target. Once a request carrying it is accepted the state
// rotates, so replaying the request is an invalid handoff and a fresh URL carries a different
// state.
TEST_F(AuthBridge, AStateValueCompletesOneSignInOnly) {
    const std::string target = bridge_target();
    EXPECT_EQ(bridge_target(), target) << "issuing a URL leaves the state alone";
    const std::string request = "GET " + target + "&ott=once-token HTTP/1.1\r\n";
    EXPECT_EQ(request_once(m_port, request), responses().at("complete"));
    EXPECT_EQ(request_once(m_port, request), responses().at("invalid-handoff"));
    const std::string fresh = bridge_target();
    EXPECT_NE(fresh, target);
    EXPECT_EQ(request_once(m_port, "GET " + fresh + "&ott=twice-token HTTP/1.1\r\n"),
              responses().at("complete"));
    EXPECT_EQ(pending(), (AuthHandoff{"twice-token", "/dashboard"}));
    m_app.expect_never_logged("once-token");
    m_app.expect_never_logged("twice-token");
}

TEST_F(AuthBridge, AnAcceptedRequestSendsTheMainWindowToTheDesktopBridgePage) {
    EXPECT_EQ(request_once(m_port, "GET " + bridge_target() +
                                       "&ott=win-token&next=%2Freports "
                                       "HTTP/1.1\r\n"),
              responses().at("complete"));
    // The main window is navigated after the bridge has answered, so the test polls until a
    // navigation appears.
    ASSERT_TRUE(wait_until([&] {
        auto main = m_app.driver().window("main");
        return main && !main->navigations.empty();
    }));
    auto main = m_app.driver().window("main");
    EXPECT_EQ(main->navigations.back().href(),
              "https://brindlow.example/auth/desktop-bridge?next=%2Freports");
    EXPECT_EQ(main->requests.back(), "focus");
    m_app.expect_never_logged("win-token");
}

TEST_F(AuthBridge, DropsLinesThatAreTooLongOrNotUtf8WithoutAnAnswer) {
    // A line that ends exactly at the buffer's end is still read.
    std::string fits = "GET /";
    // "GET /" is 5 bytes, 8185 'a's and "\r\n" make 8192, the buffer size. The too-long line below
    // has one more 'a', 8193 bytes, so its line feed falls outside the buffer.
    fits.append(8192 - fits.size() - 2, 'a').append("\r\n");
    ASSERT_EQ(fits.size(), 8192U);
    EXPECT_EQ(request_once(m_port, fits), responses().at("not-found"));

    std::string too_long = "GET /";
    too_long.append(8192 - too_long.size() - 1, 'a').append("\r\n");
    std::string endless(100000, 'a');
    // The three refused inputs are a line one byte too long, 100000 bytes with no line feed, and a
    // line that is not valid UTF-8. Each is closed without an answer and without a log line, so of
    // the four connections only the one that fit is counted.
    for (const std::string& refused :
         {too_long, endless, std::string("GET /\xFF\xFE HTTP/1.1\r\n")}) {
        TcpClient client(m_port);
        // The bridge may close before it has read everything; the send then fails part-way.
        (void)client.send(refused);
        EXPECT_EQ(client.read_all(), "") << "closed without an answer";
    }
    EXPECT_EQ(count_of(m_app.log_file(), "auth bridge request "), 1U);

    // After the refusals the bridge still answers a normal request.
    EXPECT_EQ(request_once(m_port, "GET / HTTP/1.1\r\n"), responses().at("not-found"));
}

// Each case holds open many connections that never complete a line, then sends one real request.
// The answer must come while every held client is still open, so no held client delayed it.
TEST_F(AuthBridge, SilentAndTricklingClientsNeverDelayAnotherAnswer) {
    struct Case {
        std::string_view name;
        int clients;
        bool trickle; // one byte a second, never a line feed
    };
    const Case cases[] = {
        {"ten silent clients", 10, false},
        {"fifty silent clients", 50, false},
        {"twenty clients sending a byte a second", 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = "held-token-" + std::to_string(c.clients);
        const std::string request = "GET " + bridge_target() + "&ott=" + token + " HTTP/1.1\r\n";
        const std::size_t logged_before = count_of(m_app.log_file(), "auth bridge request ");
        std::vector<std::unique_ptr<TcpClient>> held;
        for (int i = 0; i < c.clients; ++i) {
            held.push_back(std::make_unique<TcpClient>(m_port));
            ASSERT_TRUE(held.back()->connected());
            if (c.trickle) {
                // A trickling client sends "G" first, so it holds a partial line from the start.
                ASSERT_TRUE(held.back()->send("G"));
            }
        }
        std::mutex mutex;
        std::condition_variable stop_changed;
        bool stop = false;
        // With `trickle` false the loop never runs. Otherwise it sends "E" to every held client
        // once a second until `stop` is set under the mutex; the predicate makes the wait end at
        // once on notify.
        std::thread trickle([&] {
            std::unique_lock lock(mutex);
            while (c.trickle &&
                   !stop_changed.wait_for(lock, std::chrono::seconds(1), [&] { return stop; })) {
                for (auto& client : held) {
                    // A client the bridge has closed refuses the byte; that is expected.
                    (void)client->send("E");
                }
            }
        });

        EXPECT_EQ(request_once(m_port, request), responses().at("complete"));
        // Answered before the bridge let go of any held client: none of them was in the way,
        // and none of their read time-outs had passed yet.
        for (auto& client : held) {
            EXPECT_TRUE(client->still_waiting()) << "a held client was closed before the answer";
        }
        EXPECT_EQ(pending(), (AuthHandoff{token, "/dashboard"}));
        // Each held client is closed at its own time-out, without an answer or a log line.
        for (auto& client : held) {
            // read_all blocks until the bridge closes the client at its read time-out. An empty
            // result means it was closed unanswered.
            EXPECT_EQ(client->read_all(), "");
        }
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        stop_changed.notify_all();
        trickle.join();
        // Only the real request logged a request line; the held clients added none.
        EXPECT_EQ(count_of(m_app.log_file(), "auth bridge request "), logged_before + 1);
        m_app.expect_never_logged(token);
    }
}

// Lines are handled in the order they complete, not the order the connections opened. The second
// client finishes first and uses up the shared state, so the first client's later line is refused
// as a mismatch, and the log shows the completion before the refusal.
TEST_F(AuthBridge, LinesAreAnsweredAsTheyCompleteAndRotateTheStateInThatOrder) {
    const std::string target = bridge_target();
    TcpClient first(m_port);
    TcpClient second(m_port);
    ASSERT_TRUE(first.connected() && second.connected());
    // Both carry the same state value; the one whose line ends first uses it up.
    ASSERT_TRUE(first.send("GET " + target + "&ott=first-token"));
    ASSERT_TRUE(second.send("GET " + target + "&ott=second-token HTTP/1.1\r\n"));
    EXPECT_EQ(second.read_all(), responses().at("complete"));
    EXPECT_TRUE(first.still_waiting()) << "the earlier connection is still sending its line";
    ASSERT_TRUE(first.send(" HTTP/1.1\r\n"));
    EXPECT_EQ(first.read_all(), responses().at("invalid-handoff"));
    EXPECT_EQ(pending(), (AuthHandoff{"second-token", "/dashboard"}));

    const std::string log = m_app.log_file();
    const std::size_t complete = log.find("auth bridge complete");
    const std::size_t mismatch = log.find("auth bridge rejected request with mismatched state");
    ASSERT_NE(complete, std::string::npos);
    ASSERT_NE(mismatch, std::string::npos);
    EXPECT_LT(complete, mismatch) << log;
    m_app.expect_never_logged("first-token");
    m_app.expect_never_logged("second-token");
}

// The heard client plus 64 silent ones go one past the bound. The bridge drops the oldest silent
// connection, not the older one that has sent bytes, and does so long before any time-out. The
// sync and bound-token requests are the only two request lines.
TEST_F(AuthBridge, PastItsBoundTheBridgeClosesTheOldestSilentConnection) {
    const std::string target = bridge_target();
    // The oldest connection has sent part of a line; a full round trip after it makes sure the
    // bridge has read that part before the others arrive.
    TcpClient heard(m_port);
    ASSERT_TRUE(heard.connected());
    ASSERT_TRUE(heard.send("GET /auth/"));
    EXPECT_EQ(request_once(m_port, "GET /sync HTTP/1.1\r\n"), responses().at("not-found"));
    std::vector<std::unique_ptr<TcpClient>> silent;
    // With the heard one, the set is full; the last silent one comes past the bound.
    for (std::size_t i = 0; i < 64; ++i) {
        silent.push_back(std::make_unique<TcpClient>(m_port));
        ASSERT_TRUE(silent.back()->connected());
        silent.back()->reset_on_close();
    }
    // The oldest silent connection made room for the last one, long before its time-out.
    EXPECT_EQ(silent[0]->read_all(), "");
    // A real request makes room the same way and is answered.
    EXPECT_EQ(request_once(m_port, "GET " + target + "&ott=bound-token HTTP/1.1\r\n"),
              responses().at("complete"));
    // The real request pushed out the next oldest silent connection, silent[1], the same way.
    EXPECT_EQ(silent[1]->read_all(), "");
    // The heard connection is the oldest of all and still held: nothing timed out.
    EXPECT_TRUE(heard.still_waiting());
    for (std::size_t i = 2; i < silent.size(); ++i) {
        EXPECT_TRUE(silent[i]->still_waiting()) << "silent client " << i;
    }
    heard.reset_on_close();
    EXPECT_EQ(count_of(m_app.log_file(), "auth bridge request "), 2U);
    m_app.expect_never_logged("bound-token");
}

// Connections from another user id are closed unanswered. They neither use up the state nor push
// out the user's own silent connection, even when they outnumber the bound.
TEST_F(AuthBridge, AnotherUsersConnectionsGetNothingAndPushOutNoneOfTheUsersOwn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect under another user id";
    }
    constexpr uid_t k_other_uid = 65534;
    const std::string target = bridge_target();
    const std::string state_before = current_state();
    // A silent connection of the user's own: the first to be pushed out if the other user's
    // connections counted. The round trip after it makes sure the bridge holds it.
    TcpClient mine(m_port);
    ASSERT_TRUE(mine.connected());
    EXPECT_EQ(request_once(m_port, "GET /sync HTTP/1.1\r\n"), responses().at("not-found"));
    const std::size_t logged_before = count_of(m_app.log_file(), "auth bridge request ");

    // Another local user who read the live state value in the process list: its request with a
    // token of its own, then more silent connections than the bridge holds. Each one must be
    // closed unanswered.
    const std::string stolen = "GET " + target + "&ott=intruder-token HTTP/1.1\r\n";
    // The child drops to the other user id and checks everything itself; its exit code reports the
    // first failed check to the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(k_other_uid) != 0 || setuid(k_other_uid) != 0) {
            // _exit leaves the forked copy without running exit handlers or static destructors.
            _exit(10);
        }
        TcpClient request(m_port);
        // The bridge may close before reading, so the send may fail part-way.
        (void)request.send(stolen);
        if (request.read_all() != "") {
            _exit(11);
        }
        std::vector<std::unique_ptr<TcpClient>> silent;
        // Seventy is more than the connections the bridge holds, so if they were counted the
        // user's own connection would be pushed out.
        silent.reserve(70);
        for (int i = 0; i < 70; ++i) {
            silent.push_back(std::make_unique<TcpClient>(m_port));
        }
        for (auto& client : silent) {
            if (!client->connected() || client->read_all() != "") {
                _exit(12);
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user; 11: its request was answered; "
                                         "12: a silent connection was answered or not taken";
    // The other user's attempts left no trace: the state, the pending record and the request count
    // are all unchanged.
    EXPECT_EQ(current_state(), state_before);
    EXPECT_EQ(pending(), std::nullopt);
    EXPECT_EQ(count_of(m_app.log_file(), "auth bridge request "), logged_before);
    EXPECT_TRUE(mine.still_waiting()) << "the user's own connection was pushed out";

    // The user's own request with the same state value, on the connection it held all along.
    ASSERT_TRUE(mine.send("GET " + target + "&ott=own-token HTTP/1.1\r\n"));
    EXPECT_EQ(mine.read_all(), responses().at("complete"));
    EXPECT_EQ(pending(), (AuthHandoff{"own-token", "/dashboard"}));
    m_app.expect_never_logged("intruder-token");
    m_app.expect_never_logged("own-token");
}

// There are 24 threads of 20 requests each, so all 480 answers must match byte for byte, and the
// bridge must still complete a real sign-in afterwards.
TEST_F(AuthBridge, ABurstOfConnectionsIsAnsweredOneByOneAndTheBridgeGoesOn) {
    constexpr int k_clients = 24;
    constexpr int k_requests_each = 20;
    std::atomic<int> exact{0};
    std::vector<std::thread> clients;
    clients.reserve(k_clients);
    for (int i = 0; i < k_clients; ++i) {
        clients.emplace_back([&] {
            for (int r = 0; r < k_requests_each; ++r) {
                if (request_once(m_port, "GET /busy HTTP/1.1\r\n") == responses().at("not-found")) {
                    ++exact;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(exact.load(), k_clients * k_requests_each);
    EXPECT_EQ(request_once(m_port, "GET " + bridge_target() + "&ott=after-burst HTTP/1.1\r\n"),
              responses().at("complete"));
    m_app.expect_never_logged("after-burst");
}

// A poisoned state lock gets the 500 answer without a warning line. The bridge URL command logs
// its "ipc" line and then fails without issuing a URL.
TEST_F(AuthBridge, APoisonedStateIsAnswered500AndTheUrlIsRefused) {
    m_app.state().bridge_state.poison_for_test();
    EXPECT_EQ(request_once(m_port, "GET /auth/complete?state=x&ott=poison-token HTTP/1.1\r\n"),
              responses().at("state-unavailable"));
    EXPECT_EQ(count_of(m_app.log_file(), "WARN"), 0U);
    auto url = bridge_url();
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "Failed to access auth bridge state");
    EXPECT_EQ(count_of(m_app.log_file(), "ipc get auth bridge url"), 1U);
    EXPECT_EQ(count_of(m_app.log_file(), "issued auth bridge url"), 0U);
    m_app.expect_never_logged("poison-token");
}

TEST_F(AuthBridge, IssuesTheLoopbackUrlWithTheCurrentState) {
    auto url = bridge_url();
    ASSERT_TRUE(url) << url.error();
    // The URL is the loopback address, the bound port and the complete path, with the current
    // state as its only query parameter.
    EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(m_port) +
                        "/auth/complete?state=" + current_state());
    const std::string log = m_app.log_file();
    EXPECT_NE(log.find("[INFO] [main] ipc get auth bridge url\n"), std::string::npos);
    EXPECT_NE(log.find("[INFO] [auth-bridge] issued auth bridge url {\"host\":\"127.0.0.1\","
                       "\"port\":" +
                       std::to_string(m_port) + "}"),
              std::string::npos);
}

// Errors are answered in order. A port never bound reports not-ready. With both locks poisoned the
// port's error wins, so the port lock is read first. The state is reached only once a port is set,
// here written straight into shared state without starting the bridge.
TEST(AuthBridgeUrl, AnswersItsErrorsInOrder) {
    struct Case {
        std::string_view name;
        bool bound;
        bool poison_port;
        bool poison_state;
        std::string_view expected;
    };
    const Case cases[] = {
        {"not bound", false, false, false, "Desktop auth bridge is not ready"},
        {"port poisoned first", false, true, true, "Failed to access auth bridge port"},
        {"state poisoned", true, false, true, "Failed to access auth bridge state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SigninApp app;
        if (c.bound) {
            *app.state().bridge_port.lock() = 4567;
        }
        if (c.poison_port) {
            app.state().bridge_port.poison_for_test();
        }
        if (c.poison_state) {
            app.state().bridge_state.poison_for_test();
        }
        sarvo::Result<std::string> url = sarvo::fail("not run");
        app.on_main([&] { url = get_auth_bridge_url(app.handle(), app.state()); });
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error(), c.expected);
        EXPECT_EQ(count_of(app.log_file(), "ipc get auth bridge url"), 1U);
        EXPECT_EQ(count_of(app.log_file(), "issued auth bridge url"), 0U);
    }
}

// The bridge stores its port while starting, so a poisoned port lock fails the start before the
// "listening" line is written.
TEST(AuthBridgeStart, APoisonedPortFailsTheStart) {
    SigninApp app;
    app.state().bridge_port.poison_for_test();
    sarvo::Status started;
    app.on_main([&] { started = start_auth_bridge(app.handle()); });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Failed to store auth bridge port");
    EXPECT_EQ(count_of(app.log_file(), "auth bridge listening"), 0U);
}

} // namespace
} // namespace brindlow
