#pragma once

// The inside of the loopback sign-in bridge: its listener, its serving loop and the HTTP it
// speaks. The bridge thread uses it; tests and the benchmark drive it over real sockets.

#include "brindlow/signin/auth_handoff.hpp"
#include "brindlow/workspace/app_urls.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/base/unique_fd.hpp"
#include "sarvo/core/app.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>

namespace brindlow {

// The request line must end within one buffer of this size, or the connection is dropped.
inline constexpr std::size_t k_bridge_buffer_bytes = 8192;
// How long one connection may take to deliver its request line, counted from its accept.
inline constexpr std::chrono::milliseconds k_bridge_read_timeout{5000};
// How many connections may wait for their request lines at once; a connection past it pushes out
// the oldest one that has sent nothing yet.
inline constexpr std::size_t k_bridge_max_connections = 64;
inline constexpr int k_bridge_backlog = 128;

// The bridge's descriptors are owned as the shell owns them.
using UniqueFd = sarvo::UniqueFd;

// One of the bridge's fixed answers.
struct BridgeResponse {
    std::string_view status;
    std::string_view body;
};

inline constexpr BridgeResponse k_response_invalid_request{"400 Bad Request",
                                                           "<h1>Invalid request</h1>"};
inline constexpr BridgeResponse k_response_method_not_allowed{"405 Method Not Allowed",
                                                              "<h1>Method not allowed</h1>"};
inline constexpr BridgeResponse k_response_not_found{"404 Not Found", "<h1>Not found</h1>"};
inline constexpr BridgeResponse k_response_state_unavailable{"500 Internal Server Error",
                                                             "<h1>Bridge state unavailable</h1>"};
inline constexpr BridgeResponse k_response_invalid_handoff{
    "400 Bad Request", "<h1>Invalid auth handoff</h1><p>Please restart sign-in from Brindlow.</p>"};
inline constexpr BridgeResponse k_response_missing_token{
    "400 Bad Request", "<h1>Missing token</h1><p>Please restart sign-in from Brindlow.</p>"};
inline constexpr BridgeResponse k_response_complete{
    "200 OK", "<h1>Sign-in complete</h1><p>You can return to Brindlow now.</p>"
              "<script>window.close();</script>"};

// What the checks of one request line decided; they run in this order.
enum class BridgeOutcome {
    invalid_request,    // the target makes no URL on the bridge's origin
    method_not_allowed, // any method but "GET"
    not_found,          // any path but "/auth/complete"
    state_unavailable,  // the current state value could not be read
    state_mismatch,     // the first "state" pair is not the current value
    missing_token,      // no "ott" pair, or a blank one
    complete,           // accepted: the handoff goes to the main window
};

struct BridgeDecision {
    BridgeOutcome outcome = BridgeOutcome::invalid_request;
    std::string method;                 // the line's first token, or empty
    std::string path;                   // the target's path; empty for invalid_request
    std::optional<AuthHandoff> handoff; // set for complete only
};

// The fixed answer to an outcome.
const BridgeResponse& bridge_response(BridgeOutcome outcome);

// The checks of one request line that need no state value: the URL, the method and the path.
// `passed` when the request goes on to the state check (its query kept for it); otherwise the
// decision's outcome is final.
struct BridgeTargetCheck {
    BridgeDecision decision;
    bool passed = false;
    std::string query;
};
BridgeTargetCheck check_bridge_target(std::string_view host, std::uint16_t port,
                                      std::string_view request_line);

// The checks of a request that passed `check_bridge_target`: the state value (nothing when it
// could not be read) and the token; `next` as `next_rule` gives it.
BridgeDecision check_bridge_handoff(BridgeTargetCheck target,
                                    std::optional<std::string_view> current_state,
                                    const NextPathRule& next_rule);

// Both steps for one request line sent to the bridge on `host`:`port`. Pure: logs nothing,
// rotates nothing, posts nothing.
BridgeDecision check_bridge_request(std::string_view host, std::uint16_t port,
                                    std::string_view request_line,
                                    std::optional<std::string_view> current_state);

// The bytes of one response: status line, the four headers, an empty line and the body.
std::string format_http_response(std::string_view status, std::string_view body);

// Writes one response to `connection`; answers the write error's text on failure.
[[nodiscard]] sarvo::Status write_http_response(int connection, std::string_view status,
                                                std::string_view body);

// A TCP listener on `host` (an IPv4 address text), port chosen by the system, with address
// reuse and a queue of 128, and the port it got.
struct BridgeListener {
    UniqueFd fd;
    std::uint16_t port = 0;
};
[[nodiscard]] sarvo::Result<BridgeListener> bind_bridge_listener(const std::string& host);

// What one read of a connection's request line came to.
enum class LineRead {
    pending,  // no line yet: read again when more bytes have arrived
    complete, // the line is whole
    dropped,  // close without an answer
};

// Reads, without waiting, what has arrived on `connection` and adds it to `received`, which
// never grows past `k_bridge_buffer_bytes`. `complete`: `received` is now the request line up to
// and including its first line feed, or everything up to the end of the stream when no line feed
// came. `dropped`: a read error, no line feed within the buffer, or a line that is not valid
// UTF-8.
LineRead read_request_line(int connection, std::string& received);

// Tells which user owns the socket at the other end of a TCP connection on this host, from the
// kernel's socket diagnostics: an exact lookup by the connection's four addresses, IPv4 or IPv6.
// Holds one netlink socket for all its lookups; one thread at a time. Neither the lookup nor
// its answer waits.
class PeerOwnerLookup {
public:
    PeerOwnerLookup();

    // Why the diagnostics socket could not be opened, or empty when it is open. Each lookup
    // tries again while it is not.
    const std::string& open_error() const { return m_open_error; }

    // The user id that owns the socket at `peer` of the connection that reaches this host at
    // `local` (the two addresses of one accepted connection). Fails when the kernel cannot tell:
    // not a TCP connection over IP, no such socket, a peer that has already closed its socket,
    // or no socket diagnostics.
    [[nodiscard]] sarvo::Result<uid_t> owner_of_peer(const sockaddr_storage& local,
                                                     const sockaddr_storage& peer);

private:
    [[nodiscard]] sarvo::Result<uid_t> read_answer(std::uint32_t sequence);

    UniqueFd m_netlink;
    std::string m_open_error;
    std::uint32_t m_sequence = 0;
};

// Checks one request line and answers it on `connection` (which the caller closes): logs, reads
// the state value only once the path has passed, rotates it and posts the handoff to the main
// thread. `next_rule` is the caller's, built once.
void handle_bridge_request(const sarvo::AppHandle& app, std::string_view host, std::uint16_t port,
                           const NextPathRule& next_rule, std::string_view request_line,
                           int connection);

// The bridge loop, for as long as the listener yields connections: it reads the request lines of
// up to `k_bridge_max_connections` connections at once, each within its own deadline, and
// answers each line as soon as it is whole, one at a time in the order the lines completed. Only
// connections of the user the program runs as are held; any other is closed unanswered as soon
// as it is accepted. Owns the listener and the copies it is given. Runs on the bridge thread.
void serve_auth_bridge(sarvo::AppHandle app, UniqueFd listener, std::string host,
                       std::uint16_t port);

// Compares a provided state value with the current one in time that does not depend on where
// they first differ.
bool bridge_state_matches(std::string_view provided, std::string_view current);

} // namespace brindlow
