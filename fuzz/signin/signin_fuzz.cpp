// Fuzz target for the sign-in inputs any local process can send. The first line of the input is
// the bridge's current state value, the rest is read as a sign-in return link, as the bridge's
// request line and as a `next` path. Checked for every input:
// - a `next` path is kept as `normalize_path` gives it or becomes "/dashboard"; kept, it stays on
//   the origin of every page below when resolved against it (what a page that navigates to it
//   reaches); refused though `normalize_path` took it, it leaves or fails on one of them at least;
// - an accepted link has a token that is not blank and a `next` that starts with "/" (not
//   "//"), has no blanks around it and stays on every page's origin; a link built back from that
//   handoff gives the same one, and so does the link's own serialization (what a deep-link event
//   hands on);
// - the bridge answers one of its fixed responses; only an accepted request carries a handoff,
//   with the same properties; the method and path checks come before the state is looked at;
//   a request that passes the state check fails it for any other state value, and a request
//   built back from its handoff is accepted with the same handoff.
// Any violation aborts.

#include "bridge_server.hpp"
#include "brindlow/signin/auth_return.hpp"
#include "brindlow/workspace/app_urls.hpp"
#include "sarvo/base/unicode.hpp"
#include "sarvo/url/url.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace brindlow {
namespace {

constexpr std::string_view k_scheme = "brindlow";
constexpr std::string_view k_host = "127.0.0.1";
constexpr std::uint16_t k_port = 43117;
// Pages of different hosts, schemes and ports that a `next` is resolved against.
constexpr std::string_view k_pages[] = {"http://localhost:3000/login", "https://brindlow.example/",
                                        "http://[::1]:8443/a/b", "https://10.0.0.1/"};

[[noreturn]] void violated(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s:\n  %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

// On how many of the pages `path` resolves on the page's own origin.
std::size_t pages_kept_on(std::string_view path) {
    std::size_t kept = 0;
    for (std::string_view text : k_pages) {
        auto page = sarvo::url::parse(text);
        auto target = sarvo::url::parse(path, &*page);
        if (target && sarvo::url::serialize_origin(target->origin()) ==
                          sarvo::url::serialize_origin(page->origin())) {
            ++kept;
        }
    }
    return kept;
}

bool is_in_app_path(std::string_view next) {
    return next.starts_with("/") && !next.starts_with("//") &&
           sarvo::trim_white_space(next) == next && pages_kept_on(next) == std::size(k_pages);
}

void check_next_path(std::string_view next) {
    const std::string accepted = normalize_path(next, k_default_next_path);
    const std::string kept = normalize_next_path(next);
    if (kept == accepted) {
        if (!is_in_app_path(kept)) {
            violated("kept a next that is not an in-app path of every page", next);
        }
    } else if (kept != k_default_next_path || pages_kept_on(accepted) == std::size(k_pages)) {
        violated("refused a next that stays on every page", next);
    }
}

void check_handoff(const AuthHandoff& handoff, std::string_view input) {
    if (sarvo::trim_white_space(handoff.token).empty()) {
        violated("accepted a blank token", input);
    }
    if (!is_in_app_path(handoff.next)) {
        violated("accepted a next that is not an in-app path of the service", input);
    }
}

std::string handoff_query(const AuthHandoff& handoff) {
    return sarvo::url::form_urlencoded_serialize({{"ott", handoff.token}, {"next", handoff.next}});
}

void check_auth_return(std::string_view link) {
    const std::optional<AuthHandoff> handoff = parse_auth_return(link, k_scheme);
    if (auto url = sarvo::url::parse(link)) {
        if (parse_auth_return(url->serialize(), k_scheme) != handoff) {
            violated("the serialized link reads differently", link);
        }
    }
    if (!handoff) {
        return;
    }
    check_handoff(*handoff, link);
    const std::string rebuilt =
        std::string(k_scheme) + "://auth/complete?" + handoff_query(*handoff);
    if (parse_auth_return(rebuilt, k_scheme) != handoff) {
        violated("a link built from the handoff reads differently", link);
    }
}

bool is_fixed_response(const BridgeResponse& response) {
    for (const BridgeResponse* fixed :
         {&k_response_invalid_request, &k_response_method_not_allowed, &k_response_not_found,
          &k_response_state_unavailable, &k_response_invalid_handoff, &k_response_missing_token,
          &k_response_complete}) {
        if (&response == fixed) {
            return true;
        }
    }
    return false;
}

void check_bridge(std::string_view state, std::string_view line) {
    const BridgeDecision decision = check_bridge_request(k_host, k_port, line, state);
    const BridgeOutcome outcome = decision.outcome;
    if (!is_fixed_response(bridge_response(outcome))) {
        violated("an answer that is not one of the fixed responses", line);
    }
    if (decision.handoff.has_value() != (outcome == BridgeOutcome::complete)) {
        violated("a handoff without acceptance or an acceptance without one", line);
    }
    if (outcome != BridgeOutcome::invalid_request && !decision.path.starts_with("/")) {
        violated("a parsed target with a path that is not absolute", line);
    }
    if (outcome > BridgeOutcome::method_not_allowed && decision.method != "GET") {
        violated("a method other than GET got past the method check", line);
    }
    if (outcome > BridgeOutcome::not_found && decision.path != "/auth/complete") {
        violated("another path got past the path check", line);
    }

    // Without a state value the same request stops at the state check, and not before.
    const BridgeDecision unavailable = check_bridge_request(k_host, k_port, line, std::nullopt);
    const BridgeOutcome expected_unavailable =
        outcome > BridgeOutcome::not_found ? BridgeOutcome::state_unavailable : outcome;
    if (unavailable.outcome != expected_unavailable || unavailable.handoff) {
        violated("an unreadable state value changes more than the state check", line);
    }

    if (outcome != BridgeOutcome::missing_token && outcome != BridgeOutcome::complete) {
        return;
    }
    // The state matched: it must match only byte for byte.
    std::string flipped(state);
    if (!flipped.empty()) {
        flipped.front() = static_cast<char>(flipped.front() ^ 0x01);
    }
    for (const std::string& other :
         {std::string(state) + "0", std::string(state.substr(0, state.size() - 1)), flipped,
          std::string(state) + '\0'}) {
        if (other == state) {
            continue; // an empty state has no shorter or flipped form
        }
        if (check_bridge_request(k_host, k_port, line, other).outcome !=
            BridgeOutcome::state_mismatch) {
            violated("a request passes the state check with another state value", line);
        }
    }
    if (outcome != BridgeOutcome::complete) {
        return;
    }
    check_handoff(*decision.handoff, line);
    const std::string rebuilt =
        "GET /auth/complete?" +
        sarvo::url::form_urlencoded_serialize({{"state", std::string(state)}}) + "&" +
        handoff_query(*decision.handoff) + " HTTP/1.1\r\n";
    const BridgeDecision again = check_bridge_request(k_host, k_port, rebuilt, state);
    if (again.outcome != BridgeOutcome::complete || again.handoff != decision.handoff) {
        violated("a request built from the handoff is answered differently", line);
    }
}

} // namespace
} // namespace brindlow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view state =
        newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const std::string_view rest =
        newline == std::string_view::npos ? input : input.substr(newline + 1);
    brindlow::check_next_path(rest);
    brindlow::check_auth_return(rest);
    brindlow::check_bridge(state, rest);
    return 0;
}
