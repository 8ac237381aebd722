#pragma once

// Building blocks of the URL Standard shared by the files of sarvo_url. Not a public header:
// only sarvo/url/*.cpp (and the module's own tests) include it.

#include "sarvo/url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarvo::url::detail {

// The failure texts of the parser, kept in one place so every file answers the same bytes.
inline constexpr std::string_view k_empty_host = "empty host";
inline constexpr std::string_view k_invalid_idn = "invalid international domain name";
inline constexpr std::string_view k_invalid_port = "invalid port number";
inline constexpr std::string_view k_invalid_ipv4 = "invalid IPv4 address";
inline constexpr std::string_view k_invalid_ipv6 = "invalid IPv6 address";
inline constexpr std::string_view k_invalid_domain_character = "invalid domain character";
inline constexpr std::string_view k_relative_without_base = "relative URL without a base";
inline constexpr std::string_view k_relative_with_opaque_base =
    "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view k_no_host_to_set =
    "a cannot-be-a-base URL doesn\u2019t have a host to set";
inline constexpr std::string_view k_too_long = "URLs more than 4 GB are not supported";

// Inputs (and results) longer than this are refused with k_too_long.
inline constexpr std::uint64_t k_max_url_length = 0xFFFF'FFFFull;

// ---- Percent-encoding (percent_encode.cpp) ----

// URL Standard: the percent-encode sets. Every byte >= 0x80 is in every set, which is what lets
// the parser percent-encode well-formed UTF-8 byte by byte.
enum class EncodeSet : std::uint8_t {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form_urlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` (UTF-8) to `out`, each byte in `set` written as "%XX".
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);

// URL Standard: percent-decode a byte sequence.
std::string percent_decode(std::string_view bytes);

bool is_ascii_hex_digit(unsigned char c);

// ---- Hosts (ipv4.cpp, ipv6.cpp, host.cpp) ----

// URL Standard: the ends in a number checker.
bool ends_in_a_number(std::string_view input);

// URL Standard: the IPv4 parser.
Result<Ipv4Address> ipv4_parse(std::string_view input);
std::string ipv4_serialize(Ipv4Address address);

// URL Standard: the IPv6 parser (input without the brackets) and serializer (no brackets).
Result<Ipv6Address> ipv6_parse(std::string_view input);
std::string ipv6_serialize(const Ipv6Address& address);
void ipv6_serialize_append(std::string& out, const Ipv6Address& address);

// URL Standard: the opaque-host parser. `input` must be well-formed UTF-8.
Result<Host> opaque_host_parse(std::string_view input);

// URL Standard: the host parser, for input already known to be well-formed UTF-8 (the URL
// parser's buffer); parse_host checks that first and then calls this.
Result<Host> host_parse(std::string_view input, bool is_opaque);

// Host serializer that appends, to build an href without temporaries.
void serialize_host_append(std::string& out, const Host& host);

// ---- IDNA (idna.cpp) ----

// True for a forbidden host code point / forbidden domain code point (ASCII bytes only; a
// byte >= 0x80 is never one).
bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

// ---- Schemes (serializer.cpp) ----

enum class SchemeType : std::uint8_t { http, https, ws, wss, ftp, file, not_special };

SchemeType scheme_type(std::string_view scheme);
std::optional<std::uint16_t> default_port(SchemeType type);

// ---- The basic URL parser (parser.cpp) ----

// URL Standard: the states of the basic URL parser.
enum class State : std::uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// URL Standard: the basic URL parser with a URL and an optional state override, as the URL
// API's setters use it. A success means the algorithm returned normally (`url` holds whatever
// it set); a failure carries the text of the failure point. Without a state override this is
// the plain parser writing into a fresh `url`.
[[nodiscard]] Status basic_url_parse(std::string_view input, const Url* base, Url& url,
                                     std::optional<State> state_override);

} // namespace sarvo::url::detail
