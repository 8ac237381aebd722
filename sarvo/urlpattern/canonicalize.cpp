// URL Pattern Standard: the encoding callbacks that canonicalize the fixed text of a pattern
// (and the components of a URLPatternInit that is matched). Like the standard, they hand the
// text to the URL parser on a dummy URL and read back what it stored.

#include "detail.hpp"
#include "sarvo/base/failure.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sarvo::urlpattern::detail {

namespace {

constexpr std::array<std::string_view, 6> k_special_schemes = {"ftp",   "file", "http",
                                                               "https", "ws",   "wss"};

// The dummy URL the standard parses into: a special URL, so hosts are domains, not opaque.
const url::Url& dummy_url() {
    static const url::Url dummy = [] {
        auto parsed = url::parse("https://dummy.invalid/");
        // A constant that always parses; only a broken URL parser could fail it.
        check(parsed.has_value(), "URL pattern: the dummy URL does not parse");
        return std::move(*parsed);
    }();
    return dummy;
}

bool is_ascii_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}
bool is_c0_control_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string invalid(std::string_view component, std::string_view value, std::string_view why) {
    return "invalid URL pattern: " + std::string(component) + " \"" + std::string(value) +
           "\": " + std::string(why);
}

} // namespace

bool is_special_scheme(std::string_view scheme) {
    for (const std::string_view special : k_special_schemes) {
        if (scheme == special) {
            return true;
        }
    }
    return false;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // The standard parses the text as a scheme of a whole URL rather than through the protocol
    // setter, whose extra rules only suit the setter.
    auto parsed = url::parse(std::string(value) + "://dummy.test");
    if (!parsed) {
        return fail(invalid("protocol", value, parsed.error()));
    }
    return std::move(parsed->scheme);
}

Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    url::Url dummy = dummy_url();
    dummy.set_username(value);
    return std::move(dummy.username);
}

Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    url::Url dummy = dummy_url();
    dummy.set_password(value);
    return std::move(dummy.password);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    url::Url dummy = dummy_url();
    if (auto status = dummy.set_hostname(value); !status) {
        return fail(invalid("hostname", value, status.error()));
    }
    return dummy.hostname();
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (const char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            return fail(invalid("hostname", value, "not an IPv6 address"));
        }
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

Result<std::string> canonicalize_port(std::string_view value, std::string_view protocol) {
    if (value.empty()) {
        return std::string();
    }
    // URL Standard: the port state with a state override. Tabs and newlines are dropped, the
    // leading digits are the port, and the first other code point ends it; no digit at all, or
    // a number above 65535, fails. The setter would swallow that failure, so the state's steps
    // are taken here directly.
    std::uint32_t port = 0;
    bool any_digit = false;
    for (const char c : value) {
        if (is_ascii_tab_or_newline(c)) {
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        any_digit = true;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 0xFFFF) {
            return fail(invalid("port", value, "invalid port number"));
        }
    }
    if (!any_digit) {
        return fail(invalid("port", value, "invalid port number"));
    }
    if (!protocol.empty() && url::default_port(protocol) == port) {
        return std::string();
    }
    return std::to_string(port);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // A piece of a path need not start with "/"; the parser would add one. "/-" goes in front
    // instead (the "-" keeps a leading "." from reading as a dot segment) and comes off after.
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? std::string() : std::string("/-");
    modified += value;
    url::Url dummy = dummy_url();
    dummy.set_pathname(modified);
    std::string result = dummy.pathname();
    if (!leading_slash) {
        result.erase(0, std::min<std::size_t>(2, result.size()));
    }
    return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // The opaque path state has no setter. A URL "a:-" + value goes through the same state (the
    // "-" keeps the path opaque even when the value starts with "/"); the parser trims trailing
    // C0 controls and spaces off a whole URL, which the state would have kept (spaces as they
    // are, controls percent-encoded), so those are put back by hand.
    std::size_t core_end = value.size();
    while (core_end > 0 && is_c0_control_or_space(value[core_end - 1])) {
        --core_end;
    }
    const std::string_view core = value.substr(0, core_end);
    auto parsed = url::parse("a:-" + std::string(core));
    if (!parsed || !parsed->has_opaque_path()) {
        return fail(invalid("pathname", value, parsed ? "not an opaque path" : parsed.error()));
    }
    std::string result = parsed->pathname();
    result.erase(0, 1);
    if (core.find_first_of("?#") == std::string_view::npos) {
        // The trimmed run belonged to the path.
        static constexpr char k_hex[] = "0123456789ABCDEF";
        for (const char c : value.substr(core_end)) {
            if (is_ascii_tab_or_newline(c)) {
                continue;
            }
            if (c == ' ') {
                result.push_back(' ');
            } else {
                const auto byte = static_cast<unsigned char>(c);
                result.push_back('%');
                result.push_back(k_hex[byte >> 4]);
                result.push_back(k_hex[byte & 0xF]);
            }
        }
    }
    return result;
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // The search setter drops one leading "?"; giving it one keeps the value's own.
    url::Url dummy = dummy_url();
    dummy.set_search("?" + std::string(value));
    return dummy.query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    url::Url dummy = dummy_url();
    dummy.set_hash("#" + std::string(value));
    return dummy.fragment.value_or(std::string());
}

} // namespace sarvo::urlpattern::detail
