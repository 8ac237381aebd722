// The loopback sign-in bridge: starting it, the checks of one request and its answer, and the
// bridge URL handed to pages.

#include "brindlow/signin/auth_bridge.hpp"

#include "bridge_server.hpp"
#include "brindlow/signin/auth_return.hpp"
#include "brindlow/workspace/app_urls.hpp"
#include "brindlow/workspace/logger.hpp"
#include "sarvo/base/json.hpp"
#include "sarvo/base/unicode.hpp"
#include "sarvo/base/utf8.hpp"
#include "sarvo/url/url.hpp"

#include <array>
#include <initializer_list>
#include <system_error>
#include <thread>

namespace brindlow {

namespace {

// The scope of every log line the bridge writes.
constexpr std::string_view k_scope = "auth-bridge";
// The only path the bridge completes a handoff on; get_auth_bridge_url builds the URL it hands out
// from the same constant, so the two always agree.
constexpr std::string_view k_complete_path = "/auth/complete";

// The value of the first pair named `key`; later pairs with that name are ignored.
std::optional<std::string> first_value(const sarvo::url::FormPairs& pairs, std::string_view key) {
    // Pairs are scanned in order, so "state=a&state=b" yields "a".
    for (const auto& [name, value] : pairs) {
        if (name == key) {
            return value;
        }
    }
    // No pair of that name gives nullopt, which differs from a present but empty value such as
    // "ott=" giving "".
    return std::nullopt;
}

// The first two tokens of a request line split at runs of white space: method (or empty) and
// target (or "/").
std::pair<std::string_view, std::string_view> method_and_target(std::string_view line) {
    std::array<std::string_view, 2> tokens{};
    std::size_t found = 0;
    std::string_view rest = sarvo::trim_start_white_space(line);
    // At most two tokens are taken, so the protocol version and anything after it are never read.
    while (!rest.empty() && found < tokens.size()) {
        std::size_t end = 0;
        while (end < rest.size()) {
            const auto byte = static_cast<unsigned char>(rest[end]);
            if (byte < 0x80) {
                // An ASCII byte is a whole code point: no decoding needed.
                if (sarvo::is_white_space(byte)) {
                    break;
                }
                ++end;
                continue;
            }
            // A well-formed non-ASCII white-space code point ends the token too; an ill-formed
            // sequence stays inside the token and the scan moves on by its length.
            const sarvo::Utf8Sequence sequence = sarvo::decode_utf8(rest.substr(end));
            if (sequence.well_formed && sarvo::is_white_space(sequence.code_point)) {
                break;
            }
            end += sequence.length;
        }
        // Leading white space was trimmed before, so a token is never empty here.
        tokens[found++] = rest.substr(0, end);
        rest = sarvo::trim_start_white_space(rest.substr(end));
    }
    // For example "GET /auth/complete?state=x HTTP/1.1" gives ("GET", "/auth/complete?state=x"),
    // "GET" alone gives ("GET", "/"), and an empty line gives ("", "/").
    return {tokens[0], found > 1 ? tokens[1] : std::string_view("/")};
}

// A log meta object of text members, put in one by one: the initializer-list form builds and
// copies a two-element array per member first.
sarvo::Json
text_members(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    sarvo::Json meta = sarvo::Json::object();
    for (const auto& [key, value] : members) {
        meta.emplace(key, value);
    }
    return meta;
}

void respond(int connection, const BridgeResponse& response) {
    // A client that has gone simply misses its answer.
    (void)write_http_response(connection, response.status, response.body);
}

} // namespace

// Maps each outcome to its fixed answer; a state mismatch is answered with the invalid-handoff
// response.
const BridgeResponse& bridge_response(BridgeOutcome outcome) {
    switch (outcome) {
    case BridgeOutcome::invalid_request:
        return k_response_invalid_request;
    case BridgeOutcome::method_not_allowed:
        return k_response_method_not_allowed;
    case BridgeOutcome::not_found:
        return k_response_not_found;
    case BridgeOutcome::state_unavailable:
        return k_response_state_unavailable;
    case BridgeOutcome::state_mismatch:
        return k_response_invalid_handoff;
    case BridgeOutcome::missing_token:
        return k_response_missing_token;
    case BridgeOutcome::complete:
        return k_response_complete;
    }
    // Reached only for a value outside the enumerators.
    return k_response_invalid_request;
}

// Resolves the target against the bridge's own host and port with the URL parser, so the path
// compared is the parser's normalised one: "/auth/./complete" passes as "/auth/complete".
BridgeTargetCheck check_bridge_target(std::string_view host, std::uint16_t port,
                                      std::string_view request_line) {
    const auto [method, target] = method_and_target(request_line);
    std::string check_text = "http://";
    check_text.append(host).append(":").append(std::to_string(port)).append(target);
    auto check = sarvo::url::parse(check_text);
    BridgeTargetCheck result;
    // The method is kept even when the parse fails, but the path is set only after a successful
    // parse and stays empty for invalid_request.
    result.decision.method = std::string(method);
    if (!check) {
        result.decision.outcome = BridgeOutcome::invalid_request;
        return result;
    }
    result.decision.path = check->pathname();
    // The method is checked before the path, so "POST /elsewhere" gets method_not_allowed rather
    // than not_found.
    if (method != "GET") {
        result.decision.outcome = BridgeOutcome::method_not_allowed;
    } else if (result.decision.path != k_complete_path) {
        result.decision.outcome = BridgeOutcome::not_found;
    } else {
        result.passed = true;
        // The query comes without its "?"; a target with no query gives "".
        result.query = check->query.value_or("");
    }
    return result;
}

// The checks run in a fixed order, each ending the decision: a state value to compare against,
// then a matching state, then a non-blank one-time token; only then is `next` normalised.
BridgeDecision check_bridge_handoff(BridgeTargetCheck target,
                                    std::optional<std::string_view> current_state,
                                    const NextPathRule& next_rule) {
    BridgeDecision decision = std::move(target.decision);
    if (!current_state) {
        decision.outcome = BridgeOutcome::state_unavailable;
        return decision;
    }
    // Form decoding turns "+" into a space and decodes percent escapes before any value is
    // compared.
    const sarvo::url::FormPairs pairs = sarvo::url::form_urlencoded_parse(target.query);
    if (!bridge_state_matches(first_value(pairs, "state").value_or(""), *current_state)) {
        decision.outcome = BridgeOutcome::state_mismatch;
        return decision;
    }
    std::optional<std::string> token = first_value(pairs, "ott");
    // A token of only white space counts as missing; an accepted token is handed on untrimmed.
    if (!token || sarvo::trim_white_space(*token).empty()) {
        decision.outcome = BridgeOutcome::missing_token;
        return decision;
    }
    decision.outcome = BridgeOutcome::complete;
    // A missing or refused `next` becomes the default next path through the rule.
    decision.handoff =
        AuthHandoff{std::move(*token), next_rule.normalize(first_value(pairs, "next"))};
    return decision;
}

// Runs the same checks as a live request but takes the state value as given rather than from the
// application's state.
BridgeDecision check_bridge_request(std::string_view host, std::uint16_t port,
                                    std::string_view request_line,
                                    std::optional<std::string_view> current_state) {
    BridgeTargetCheck target = check_bridge_target(host, port, request_line);
    if (!target.passed) {
        return std::move(target.decision);
    }
    static const NextPathRule next_rule;
    return check_bridge_handoff(std::move(target), current_state, next_rule);
}

void handle_bridge_request(const sarvo::AppHandle& app, std::string_view host, std::uint16_t port,
                           const NextPathRule& next_rule, std::string_view request_line,
                           int connection) {
    // Handles one request line on its connection: target check, log line, state check, and then
    // one answer in every case.
    BridgeTargetCheck target = check_bridge_target(host, port, request_line);
    // An unparsable target is answered at once with no log line.
    if (!target.passed && target.decision.outcome == BridgeOutcome::invalid_request) {
        respond(connection, k_response_invalid_request);
        return;
    }
    // Method-not-allowed and not-found requests are still logged before they are answered.
    write_log(app, "INFO", k_scope, "auth bridge request",
              text_members({{"method", target.decision.method}, {"path", target.decision.path}}));
    if (!target.passed) {
        respond(connection, bridge_response(target.decision.outcome));
        return;
    }
    // The state value is copied under its lock and the lock is released, so the check and the
    // logging below run without holding it.
    SigninState& state = get_signin_state(app);
    std::string current_state;
    {
        auto current = state.bridge_state.lock();
        if (current.poisoned()) {
            // Answered before the poisoned lock is let go, with no log line.
            respond(connection, k_response_state_unavailable);
            return;
        }
        current_state = *current;
    }
    // The value is always present here, so the outcome is a mismatch, a missing token or a
    // completion.
    BridgeDecision decision = check_bridge_handoff(std::move(target), current_state, next_rule);
    if (decision.outcome == BridgeOutcome::state_mismatch) {
        write_log(app, "WARN", k_scope, "auth bridge rejected request with mismatched state",
                  text_members({{"path", decision.path}}));
    } else if (decision.outcome == BridgeOutcome::missing_token) {
        write_log(app, "WARN", k_scope, "auth bridge rejected request without one-time token",
                  text_members({{"path", decision.path}}));
    } else if (decision.outcome == BridgeOutcome::complete) {
        {
            // The value that let this request in never lets another one in.
            auto current = state.bridge_state.lock();
            if (!current.poisoned()) {
                *current = new_bridge_state();
            }
        }
        // Only the `next` path is logged; the token never reaches the log.
        write_log(app, "INFO", k_scope, "auth bridge complete",
                  text_members({{"next", decision.handoff->next}}));
        // A refused post (the loop has ended) drops the handoff; the browser still gets its
        // page. Posted before the answer, so that the main thread's part (its own log line
        // among it) runs while the answer goes out, not while the next request is read.
        (void)app.run_on_main_thread([app, handoff = std::move(*decision.handoff)]() mutable {
            apply_bridged_auth_return(app, std::move(handoff));
        });
    }
    // Every outcome that reached the handoff check, completion included, gets its answer here.
    respond(connection, bridge_response(decision.outcome));
}

// Binds the listener, stores its port, logs it and starts a detached thread that serves the
// listener; any failure is returned before the thread starts.
sarvo::Status start_auth_bridge(const sarvo::AppHandle& app) {
    SigninState& state = get_signin_state(app);
    // A copy, because the serving thread takes ownership of it.
    std::string host = state.bridge_host;
    auto listener = bind_bridge_listener(host);
    if (!listener) {
        return sarvo::fail(std::move(listener.error()));
    }
    {
        // The port is stored before the serving thread starts, so get_auth_bridge_url can build
        // the URL as soon as this returns success.
        auto port = state.bridge_port.lock();
        if (port.poisoned()) {
            return sarvo::fail("Failed to store auth bridge port");
        }
        *port = listener->port;
    }
    write_log(app, "INFO", k_scope, "auth bridge listening",
              sarvo::Json{{"host", host}, {"port", listener->port}});
    try {
        // The detached thread owns the listener, the host and the port and is never joined.
        std::thread(serve_auth_bridge, app, std::move(listener->fd), std::move(host),
                    listener->port)
            .detach();
    } catch (const std::system_error& error) {
        // A thread that cannot be created fails the start, which setup_app passes on.
        return sarvo::fail(std::string("failed to spawn thread: ") + error.what());
    }
    return {};
}

sarvo::Result<std::string> get_auth_bridge_url(const sarvo::AppHandle& app, SigninState& state) {
    write_log(app, "INFO", "main", "ipc get auth bridge url");
    std::uint16_t port = 0;
    {
        auto stored = state.bridge_port.lock();
        if (stored.poisoned()) {
            return sarvo::fail("Failed to access auth bridge port");
        }
        // The port stays empty until start_auth_bridge has stored it.
        if (!*stored) {
            return sarvo::fail("Desktop auth bridge is not ready");
        }
        port = **stored;
    }
    std::string value;
    {
        auto current = state.bridge_state.lock();
        if (current.poisoned()) {
            return sarvo::fail("Failed to access auth bridge state");
        }
        value = *current;
    }
    auto url = sarvo::url::parse("http://" + state.bridge_host + ":" + std::to_string(port) +
                                 std::string(k_complete_path));
    if (!url) {
        return sarvo::fail(std::move(url.error()));
    }
    // The state value is escaped into the query by the URL library, not pasted in as raw text.
    url->append_query_pair("state", value);
    std::string text = url->serialize();

    // The port is read again for the log line and logged as null when unavailable; the state value
    // is left out of this line.
    sarvo::Json logged_port = nullptr;
    {
        auto stored = state.bridge_port.lock();
        if (!stored.poisoned() && *stored) {
            logged_port = **stored;
        }
    }
    write_log(app, "INFO", k_scope, "issued auth bridge url",
              sarvo::Json{{"host", state.bridge_host}, {"port", logged_port}});
    return text;
}

} // namespace brindlow
