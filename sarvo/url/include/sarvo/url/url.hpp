#pragma once

// The URL Standard (url.spec.whatwg.org): URL records, the basic URL parser, the serializer,
// origins, the setters the shell needs, and application/x-www-form-urlencoded.
// Everything here is pure and thread-safe: no shared state, no locks.

#include "sarvo/base/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sarvo::url {

// URL Standard: hosts. A domain or opaque host holds its ASCII serialization.
struct Domain {
    std::string value;
    bool operator==(const Domain&) const = default;
};
struct OpaqueHost {
    std::string value;
    bool operator==(const OpaqueHost&) const = default;
};
struct EmptyHost {
    bool operator==(const EmptyHost&) const = default;
};
using Ipv4Address = std::uint32_t;
using Ipv6Address = std::array<std::uint16_t, 8>;
using Host = std::variant<Domain, Ipv4Address, Ipv6Address, OpaqueHost, EmptyHost>;

// URL Standard: host serializing (IPv6 in brackets, compressed).
std::string serialize_host(const Host& host);

// URL Standard: origins. An opaque origin serializes as "null".
struct TupleOrigin {
    std::string scheme;
    Host host;
    std::optional<std::uint16_t> port;
    bool operator==(const TupleOrigin&) const = default;
};
struct OpaqueOrigin {};
using Origin = std::variant<TupleOrigin, OpaqueOrigin>;

std::string serialize_origin(const Origin& origin);

enum class ExcludeFragment { no, yes };

// URL Standard: a URL record.
class Url {
public:
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    // An opaque path is a single string; otherwise a list of segments.
    std::variant<std::string, std::vector<std::string>> path = std::vector<std::string>{};
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool has_opaque_path() const;

    // URL Standard: URL serializer.
    std::string serialize(ExcludeFragment exclude = ExcludeFragment::no) const;
    std::string href() const { return serialize(); }

    Origin origin() const;

    // The URL API's getters, as the URL Standard defines them.
    std::string protocol() const;  // scheme + ":"
    std::string host_text() const; // "host" getter: host, and ":" port when there is one
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const; // "" or "?" + query
    std::string hash() const;   // "" or "#" + fragment

    // The URL API's setters for pathname, search and hash.
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    // The URL API's other setters, with the API's rules: a value the API ignores leaves the URL
    // as the API would (usually unchanged). set_href fails with the parser's text and leaves the
    // URL unchanged. set_host and set_hostname fail with "a cannot-be-a-base URL doesn’t have a
    // host to set" on a URL with an opaque path, and with the parser's text when it refused the
    // value (the host setter may already have taken the host of "host:bad-port" by then).
    [[nodiscard]] Status set_href(std::string_view value);
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    [[nodiscard]] Status set_host(std::string_view value);
    [[nodiscard]] Status set_hostname(std::string_view value);
    void set_port(std::string_view value);

    // Sets query or fragment to none.
    void clear_query() { query.reset(); }
    void clear_fragment() { fragment.reset(); }

    // Appends name=value, application/x-www-form-urlencoded, to the query (as URLSearchParams
    // append followed by its update steps would).
    void append_query_pair(std::string_view name, std::string_view value);

    bool operator==(const Url&) const = default;
};

// URL Standard: the basic URL parser (no URL or state override). The input is UTF-8; bytes that
// are not well-formed UTF-8 are read as U+FFFD (one per maximal ill-formed subsequence, as the
// Encoding Standard decodes), since the standard parses scalar values. Fails with exactly one of:
// "empty host", "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "relative URL with a cannot-be-a-base base",
// "a cannot-be-a-base URL doesn’t have a host to set", "URLs more than 4 GB are not supported".
[[nodiscard]] Result<Url> parse(std::string_view input, const Url* base = nullptr);

// URL Standard: host parser, with isOpaque for non-special schemes.
[[nodiscard]] Result<Host> parse_host(std::string_view input, bool is_opaque);

// URL Standard: domain to ASCII (UTS #46 through ICU).
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// URL Standard: application/x-www-form-urlencoded parser ("+" is a blank, percent-escapes
// decoded, invalid UTF-8 replaced by U+FFFD).
FormPairs form_urlencoded_parse(std::string_view input);

// URL Standard: application/x-www-form-urlencoded serializer.
std::string form_urlencoded_serialize(const FormPairs& pairs);

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace sarvo::url
