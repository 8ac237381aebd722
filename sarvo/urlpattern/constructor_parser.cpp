// URL Pattern Standard: constructor string parsing. The string is split into its components on
// tokens (lenient policy), so pattern syntax inside a component is never taken for a separator.

#include "detail.hpp"

namespace sarvo::urlpattern::detail {

namespace {

// Parser states in constructor-string order: init scans for the protocol's ":", authority scans
// ahead to decide between username and hostname, and done ends the run after the last component is
// written.
enum class State {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done,
};

// Walks the token list once. m_component_start marks the first token of the component being read,
// and each component is cut out of m_input by byte offsets. A rewind sends the walk back to that
// token, so the same tokens are read again under a new state.
class ConstructorStringParser {
public:
    ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
        : m_input(input), m_tokens(std::move(tokens)) {}

    Result<UrlPatternInit> run();

private:
    // Callers peek up to two tokens ahead (next_is_authority_slashes) and one behind, so an index
    // past the end falls back to the last token; this needs m_tokens to be non-empty.
    const Token& safe_token(std::size_t index) const {
        if (index < m_tokens.size()) {
            return m_tokens[index];
        }
        return m_tokens.back(); // the end token
    }

    // Only tokens that stand for literal text count as separators, so a "?" modifier or a "*"
    // wildcard never ends a component.
    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        if (token.value != value) {
            return false;
        }
        return token.type == TokenType::character || token.type == TokenType::escaped_char ||
               token.type == TokenType::invalid_char;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, "/") &&
               is_non_special_pattern_char(m_token_index + 2, "/");
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, "@"); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ":"); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, "/"); }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, "#"); }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, "["); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, "]"); }
    // Indexing directly is in bounds because run() only calls this while m_token_index <
    // m_tokens.size().
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::close; }

    // A "?" that is not a plain character still starts the query unless it follows something it
    // can modify: in ":id?" it modifies the name, but in "/p?q" it follows a character and starts
    // the search.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, "?")) {
            return true;
        }
        if (m_tokens[m_token_index].value != "?") {
            return false;
        }
        if (m_token_index == 0) {
            return true;
        }
        // A "?" after a group, a name, a regexp or a wildcard is a modifier.
        const TokenType previous = safe_token(m_token_index - 1).type;
        return previous != TokenType::name && previous != TokenType::regexp &&
               previous != TokenType::close && previous != TokenType::asterisk;
    }

    std::string make_component_string() const {
        const std::size_t start = safe_token(m_component_start).index;
        const std::size_t end = m_tokens[m_token_index].index;
        return std::string(m_input.substr(start, end - start));
    }

    // Maps a component state to its slot in the result. Authority, init and done have no slot.
    std::optional<std::string>& field(State state) {
        switch (state) {
        case State::protocol:
            return m_result.protocol;
        case State::username:
            return m_result.username;
        case State::password:
            return m_result.password;
        case State::hostname:
            return m_result.hostname;
        case State::port:
            return m_result.port;
        case State::pathname:
            return m_result.pathname;
        case State::search:
            return m_result.search;
        case State::hash:
            return m_result.hash;
        default:
            break;
        }
        return m_result.base_url; // not reached: the callers exclude the other states
    }

    // With the increment at 0, the loop's step does not move, so the next pass reads the
    // component's first token again.
    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }
    void change_state(State new_state, std::size_t skip);
    Status compute_protocol_matches_special_scheme();

    std::string_view m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    std::size_t m_group_depth = 0;
    std::size_t m_hostname_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::init;
};

// Writes the finished component, fills earlier components that were skipped, then moves past
// `skip` separator tokens. The new component starts after them. Because the increment is left at
// 0, the loop does not step again.
void ConstructorStringParser::change_state(State new_state, std::size_t skip) {
    if (m_state != State::init && m_state != State::authority && m_state != State::done) {
        field(m_state) = make_component_string();
    }
    if (m_state != State::init && new_state != State::done) {
        const bool before_hostname = m_state == State::protocol || m_state == State::authority ||
                                     m_state == State::username || m_state == State::password;
        const bool before_port = before_hostname || m_state == State::hostname;
        const bool before_pathname = before_port || m_state == State::port;
        // Components before the first one written become empty, not wildcards.
        if (before_hostname &&
            (new_state == State::port || new_state == State::pathname ||
             new_state == State::search || new_state == State::hash) &&
            !m_result.hostname) {
            m_result.hostname = "";
        }
        if (before_pathname && (new_state == State::search || new_state == State::hash) &&
            !m_result.pathname) {
            m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
        }
        if ((before_pathname || m_state == State::pathname) && new_state == State::hash &&
            !m_result.search) {
            m_result.search = "";
        }
    }
    m_state = new_state;
    m_token_index += skip;
    m_component_start = m_token_index;
    m_token_increment = 0;
}

// Compiles the protocol text read so far as a pattern. A compile failure fails the whole
// constructor string, and the result decides whether a missing "//" still leads to the authority.
Status ConstructorStringParser::compute_protocol_matches_special_scheme() {
    const std::string protocol = make_component_string();
    auto component =
        compile_component(protocol, canonicalize_protocol, k_default_options, "protocol");
    if (!component) {
        return fail(std::move(component.error()));
    }
    m_protocol_matches_special_scheme = protocol_component_matches_special_scheme(*component);
    return {};
}

// The standard's state machine stays one switch, in the standard's order.
// NOLINTNEXTLINE(readability-function-size)
Result<UrlPatternInit> ConstructorStringParser::run() {
    // The loop looks at one token per pass. A state change that sets the increment to 0 makes the
    // next pass look at the same token again.
    while (m_token_index < m_tokens.size()) {
        m_token_increment = 1;
        if (m_tokens[m_token_index].type == TokenType::end) {
            // Reaching the end still in init means no ":" ended a protocol. The walk rewinds to
            // token 0 and the first token alone picks the component.
            if (m_state == State::init) {
                // No protocol: a relative pattern, starting with a path, a query or a fragment.
                rewind();
                if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else {
                    change_state(State::pathname, 0);
                }
                m_token_index += m_token_increment;
                continue;
            }
            // Reaching the end in authority means no "@" was found, so the same tokens are read
            // again as the hostname.
            if (m_state == State::authority) {
                // No "@": there is no user name or password.
                rewind_and_set_state(State::hostname);
                m_token_index += m_token_increment;
                continue;
            }
            // The move to done only writes the last component; no defaults are filled, because
            // new_state is done.
            change_state(State::done, 0);
            break;
        }
        // Separators inside "{...}" do not count.
        if (is_group_open()) {
            ++m_group_depth;
            m_token_index += m_token_increment;
            continue;
        }
        if (m_group_depth > 0) {
            if (is_group_close()) {
                --m_group_depth;
            } else {
                m_token_index += m_token_increment;
                continue;
            }
        }
        switch (m_state) {
        case State::init:
            if (is_protocol_suffix()) {
                rewind_and_set_state(State::protocol);
            }
            break;
        case State::protocol:
            if (is_protocol_suffix()) {
                if (auto status = compute_protocol_matches_special_scheme(); !status) {
                    return fail(std::move(status.error()));
                }
                State next_state = State::pathname;
                std::size_t skip = 1;
                if (next_is_authority_slashes()) {
                    next_state = State::authority;
                    skip = 3;
                } else if (m_protocol_matches_special_scheme) {
                    next_state = State::authority;
                }
                change_state(next_state, skip);
            }
            break;
        // In the authority state the parser only scans ahead. Once it finds "@", or a path, query
        // or hash first, it rewinds so the text is read from its start as a username or a
        // hostname.
        case State::authority:
            if (is_identity_terminator()) {
                rewind_and_set_state(State::username);
            } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                rewind_and_set_state(State::hostname);
            }
            break;
        case State::username:
            if (is_password_prefix()) {
                change_state(State::password, 1);
            } else if (is_identity_terminator()) {
                change_state(State::hostname, 1);
            }
            break;
        case State::password:
            if (is_identity_terminator()) {
                change_state(State::hostname, 1);
            }
            break;
        // The bracket depth keeps the colons inside "[::1]" from being taken as the port prefix.
        case State::hostname:
            if (is_ipv6_open()) {
                ++m_hostname_ipv6_bracket_depth;
            } else if (is_ipv6_close()) {
                --m_hostname_ipv6_bracket_depth;
            } else if (is_port_prefix() && m_hostname_ipv6_bracket_depth == 0) {
                change_state(State::port, 1);
            } else if (is_pathname_start()) {
                // A skip of 0 keeps the "/" as the first character of the pathname, while "?" and
                // "#" are dropped with a skip of 1.
                change_state(State::pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::hash, 1);
            }
            break;
        case State::port:
            if (is_pathname_start()) {
                change_state(State::pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::hash, 1);
            }
            break;
        case State::pathname:
            if (is_search_prefix()) {
                change_state(State::search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::hash, 1);
            }
            break;
        case State::search:
            if (is_hash_prefix()) {
                change_state(State::hash, 1);
            }
            break;
        case State::hash:
        case State::done:
            break;
        }
        m_token_index += m_token_increment;
    }
    // A host written without a port means the scheme's default port.
    if (m_result.hostname && !m_result.port) {
        m_result.port = "";
    }
    return std::move(m_result);
}

} // namespace

// Lenient tokenizing turns bad characters into invalid_char tokens instead of failing, so most
// errors surface only when the components are compiled later.
Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    auto tokens = tokenize(input, TokenizePolicy::lenient);
    if (!tokens) {
        return fail(std::move(tokens.error()));
    }
    return ConstructorStringParser(input, std::move(*tokens)).run();
}

} // namespace sarvo::urlpattern::detail
