// URL Pattern Standard: creating URL patterns and matching URLs against them.

#include "sarvo/urlpattern/urlpattern.hpp"

#include "detail.hpp"
#include "sarvo/base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>

namespace sarvo::urlpattern {

namespace detail {

namespace {

// The schemes that decide how a pathname pattern is compiled: when the compiled protocol pattern
// matches any one of them, the pathname gets the path options and canonicalizer instead of the
// opaque-path ones.
constexpr std::array<std::string_view, 6> k_special_schemes = {"ftp",   "file", "http",
                                                               "https", "ws",   "wss"};

// Builds the error text for syntax that parses but is refused; the component name, the raw input
// in quotes and the feature name are joined into one message.
std::string unsupported(std::string_view component, std::string_view input, std::string_view what) {
    return "unsupported URL pattern syntax in the " + std::string(component) + " \"" +
           std::string(input) + "\": " + std::string(what);
}

// URL Pattern Standard: hostname pattern is an IPv6 address.
bool hostname_pattern_is_ipv6(std::string_view input) {
    // With fewer than two characters there is nothing to test after a lead "{" or "\\", so even
    // "[" alone is not read as IPv6.
    if (input.size() < 2) {
        return false;
    }
    // True for "[::1]", and also when the bracket follows an opening group brace or an escape, as
    // in "{[" or "\\[".
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

} // namespace

// Parses one component's pattern and refuses any part beyond fixed text and full wildcards. It
// then reduces the parts to a head, an ordered list of middle texts and a tail, which
// matches_wildcards checks in that order; any failure text names `component`.
Result<CompiledComponent> compile_component(std::string_view input, const EncodingCallback& encode,
                                            const Options& options, std::string_view component) {
    if (!is_valid_utf8(input)) {
        return fail("invalid URL pattern: the " + std::string(component) + " is not valid UTF-8");
    }
    // The parser sets a flag here for each syntax feature it meets, so the refusals below can name
    // the first one found.
    SyntaxSeen seen;
    auto parts = parse_pattern_string(input, options, encode, seen);
    if (!parts) {
        return fail(std::move(parts.error()));
    }
    // Refuse rather than approximate: a pattern read with less than its full meaning could
    // let a page through that its author meant to keep out.
    if (seen.named_group) {
        return fail(unsupported(component, input, "named groups (\":name\")"));
    }
    if (seen.regexp) {
        return fail(unsupported(component, input, "regular expressions (\"(...)\")"));
    }
    if (seen.group) {
        return fail(unsupported(component, input, "groups (\"{...}\")"));
    }
    if (seen.modifier) {
        return fail(unsupported(component, input, "modifiers (\"?\", \"+\", \"*\" after a part)"));
    }

    CompiledComponent compiled;
    // Generated from the parts before the loop below moves their texts into the literal list.
    compiled.pattern_string = generate_pattern_string(*parts, options);
    // The parts are now fixed texts and wildcards; "*" with the path's "/" prefix reads as the
    // text "/" followed by a wildcard.
    std::vector<std::string> literals(1);
    // The literal list starts with one empty text, and each wildcard closes the current text and
    // opens the next, so n wildcards give n+1 texts; fixed "a", wildcard, fixed "b", wildcard,
    // fixed "c" give ["a", "b", "c"].
    for (const Part& part : *parts) {
        if (part.type == PartType::fixed_text) {
            literals.back() += part.value;
            continue;
        }
        // The refusals above leave only plain full wildcards; the assert restates this in debug
        // builds.
        assert(part.type == PartType::full_wildcard && part.modifier == Modifier::none);
        // The wildcard's prefix ends the text before it, and its suffix begins the text after it.
        literals.back() += part.prefix;
        literals.emplace_back(part.suffix);
    }
    compiled.has_wildcard = literals.size() > 1;
    compiled.head = std::move(literals.front());
    // With no wildcard, the head holds the whole text and the middle and tail stay empty.
    if (compiled.has_wildcard) {
        compiled.tail = std::move(literals.back());
        // Only the texts between the first and last become middle pieces; empty ones, as between
        // two adjacent wildcards, constrain nothing and are dropped.
        for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
            if (!literals[i].empty()) {
                compiled.middle.push_back(std::move(literals[i]));
            }
        }
        // True only for a pattern of wildcards with no text anywhere, such as "*";
        // UrlPattern::matches then skips building host or port text.
        compiled.matches_everything =
            compiled.head.empty() && compiled.tail.empty() && compiled.middle.empty();
    }
    return compiled;
}

// Stops at the first scheme the pattern accepts: "*" or "http*" match, and "ftp" matches only
// "ftp".
bool protocol_component_matches_special_scheme(const CompiledComponent& protocol) {
    for (const std::string_view scheme : k_special_schemes) {
        if (protocol.matches(scheme)) {
            return true;
        }
    }
    return false;
}

// The size test keeps the head and tail from overlapping: with head "ab" and tail "ba", the text
// "aba" starts and ends correctly but is shorter than 4 bytes, so it fails.
bool CompiledComponent::matches_wildcards(std::string_view text) const {
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) ||
        !text.ends_with(tail)) {
        return false;
    }
    // Between the head and the tail each middle text must follow the previous one; taking the
    // leftmost occurrence each time leaves the most room for the rest.
    const std::string_view inner = text.substr(0, text.size() - tail.size());
    std::size_t position = head.size();
    for (const std::string& piece : middle) {
        // With head "/", middle ["a", "b"] and an empty tail, the text "/xaxb" finds "a" at 2,
        // moves to 3, then finds "b" at 4, so it matches.
        const std::size_t found = inner.find(piece, position);
        if (found == std::string_view::npos) {
            return false;
        }
        position = found + piece.size();
    }
    return true;
}

} // namespace detail

namespace {

using detail::CompiledComponent;

// Whether the URL's serialized path starts with `prefix`, read from the path's segments without
// serializing them (the access check matches a path pattern such as "/*" on every page call).
bool serialized_path_starts_with(const url::Url& url, std::string_view prefix) {
    // An opaque path is one string and is compared as it stands.
    if (const auto* opaque = std::get_if<std::string>(&url.path)) {
        return std::string_view(*opaque).starts_with(prefix);
    }
    // Each segment serializes as "/" plus its text, so the prefix is consumed one slash and one
    // segment piece at a time; "/app/" against segments ["app", "x"] is used up inside the second
    // segment and returns true.
    for (const std::string& segment : std::get<std::vector<std::string>>(url.path)) {
        // The prefix ended at a segment boundary or within the previous segment, so the path
        // starts with it.
        if (prefix.empty()) {
            return true;
        }
        // The serialized path has a "/" here; any other prefix character cannot match.
        if (prefix.front() != '/') {
            return false;
        }
        prefix.remove_prefix(1);
        // Only the overlap is compared. If the segment is shorter, the next prefix character must
        // be "/": prefix "app/" against segment "ap" leaves "p/" and fails on the next segment.
        const std::size_t common = std::min(prefix.size(), segment.size());
        if (prefix.substr(0, common) != std::string_view(segment).substr(0, common)) {
            return false;
        }
        prefix.remove_prefix(common);
    }
    // Reached when the segments run out; with no segments the serialized path is empty, so only an
    // empty prefix matches.
    return prefix.empty();
}

// A search or hash given as empty, or a pathname of "" or "/", becomes "*" so that it accepts
// anything. Absent components are left for create to fill.
void read_wildcard_defaults(UrlPatternInit& init) {
    if (init.search && init.search->empty()) {
        init.search = "*";
    }
    if (init.hash && init.hash->empty()) {
        init.hash = "*";
    }
    if (init.pathname && (init.pathname->empty() || *init.pathname == "/")) {
        init.pathname = "*";
    }
}

} // namespace

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init) {
    // The init is processed as a pattern against an empty base init, so fields the caller did not
    // give stay absent here.
    auto processed = detail::process_init(init, detail::InitType::pattern, UrlPatternInit{});
    if (!processed) {
        return fail(std::move(processed.error()));
    }
    UrlPatternInit& p = *processed;
    // Every absent component becomes "*", and every component must be valid UTF-8 before it is
    // compiled.
    for (std::optional<std::string>* member : {&p.protocol, &p.username, &p.password, &p.hostname,
                                               &p.port, &p.pathname, &p.search, &p.hash}) {
        if (!*member) {
            *member = "*";
        }
        if (!is_valid_utf8(**member)) {
            return fail("invalid URL pattern: not valid UTF-8");
        }
    }
    // A default port is dropped when the protocol text is a special scheme: "https" with port
    // "443" gets port "", which the URL side compares as empty text.
    if (detail::is_special_scheme(*p.protocol)) {
        const auto port = url::default_port(*p.protocol);
        if (port && *p.port == std::to_string(*port)) {
            p.port = "";
        }
    }

    UrlPattern pattern;
    auto& c = pattern.m_components;
    // Compiles one component into its slot in m_components, or passes the failure up unchanged.
    const auto compile = [&](Component which, const std::string& input,
                             const detail::EncodingCallback& encode, const detail::Options& options,
                             std::string_view name) -> Status {
        auto compiled = detail::compile_component(input, encode, options, name);
        if (!compiled) {
            return fail(std::move(compiled.error()));
        }
        c[static_cast<std::size_t>(which)] = std::move(*compiled);
        return {};
    };
    const auto canonicalize_port = [](std::string_view value) {
        return detail::canonicalize_port(value);
    };

    // Each step runs only if every earlier one succeeded, and the first failure is returned. The
    // protocol must be compiled before the pathname, which reads it from c.
    Status status = compile(Component::protocol, *p.protocol, detail::canonicalize_protocol,
                            detail::k_default_options, "protocol");
    if (status) {
        status = compile(Component::username, *p.username, detail::canonicalize_username,
                         detail::k_default_options, "username");
    }
    if (status) {
        status = compile(Component::password, *p.password, detail::canonicalize_password,
                         detail::k_default_options, "password");
    }
    if (status) {
        // An IPv6 hostname pattern gets its own canonicalizer; both forms use the hostname
        // options.
        status = compile(Component::hostname, *p.hostname,
                         detail::hostname_pattern_is_ipv6(*p.hostname)
                             ? detail::EncodingCallback(detail::canonicalize_ipv6_hostname)
                             : detail::EncodingCallback(detail::canonicalize_hostname),
                         detail::k_hostname_options, "hostname");
    }
    if (status) {
        status =
            compile(Component::port, *p.port, canonicalize_port, detail::k_default_options, "port");
    }
    if (status) {
        // A protocol of "*" matches every special scheme, so patterns without a protocol get path
        // rules for their pathname.
        if (detail::protocol_component_matches_special_scheme(
                c[static_cast<std::size_t>(Component::protocol)])) {
            status = compile(Component::pathname, *p.pathname, detail::canonicalize_pathname,
                             detail::k_pathname_options, "pathname");
        } else {
            status = compile(Component::pathname, *p.pathname, detail::canonicalize_opaque_pathname,
                             detail::k_default_options, "pathname");
        }
    }
    if (status) {
        status = compile(Component::search, *p.search, detail::canonicalize_search,
                         detail::k_default_options, "search");
    }
    if (status) {
        status = compile(Component::hash, *p.hash, detail::canonicalize_hash,
                         detail::k_default_options, "hash");
    }
    if (!status) {
        return fail(std::move(status.error()));
    }
    return pattern;
}

Result<UrlPattern> UrlPattern::parse(std::string_view text, EmptyComponents reading) {
    // No base URL is given, so the text must name a protocol.
    return parse_constructor_string(text, std::nullopt, reading);
}

Result<UrlPattern> UrlPattern::parse(std::string_view text, std::string_view base_url,
                                     EmptyComponents reading) {
    return parse_constructor_string(text, base_url, reading);
}

Result<UrlPattern> UrlPattern::parse_constructor_string(std::string_view text,
                                                        std::optional<std::string_view> base_url,
                                                        EmptyComponents reading) {
    if (!is_valid_utf8(text)) {
        return fail("invalid URL pattern: not valid UTF-8");
    }
    // Splits the constructor string into init fields; components the text leaves out stay absent.
    auto init = detail::parse_constructor_string(text);
    if (!init) {
        return fail(std::move(init.error()));
    }
    if (reading == EmptyComponents::wildcard) {
        read_wildcard_defaults(*init);
    }
    // A base URL supplies missing components; without one, a pattern with no protocol is refused,
    // because it would be relative.
    if (base_url) {
        init->base_url = std::string(*base_url);
    } else if (!init->protocol) {
        return fail("invalid URL pattern \"" + std::string(text) +
                    "\": a relative pattern needs a base URL");
    }
    return create(*init);
}

Result<UrlPattern> UrlPattern::from_init(const UrlPatternInit& init) {
    return create(init);
}

const std::string& UrlPattern::pattern_string(Component component) const {
    return m_components[static_cast<std::size_t>(component)].pattern_string;
}

// The values follow Component order (protocol, username, password, hostname, port, pathname,
// search, hash), which is the layout of m_components, and the first mismatch ends the check.
bool UrlPattern::matches_components(const std::array<std::string_view, 8>& values) const {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!m_components[i].matches(values[i])) {
            return false;
        }
    }
    return true;
}

bool UrlPattern::matches(const url::Url& url) const {
    const auto& c = m_components;
    const auto at = [&c](Component which) -> const CompiledComponent& {
        return c[static_cast<std::size_t>(which)];
    };
    // Cheapest components first, and no text is built for a component that takes anything.
    if (!at(Component::protocol).matches(url.scheme) ||
        !at(Component::username).matches(url.username) ||
        !at(Component::password).matches(url.password)) {
        return false;
    }
    // A domain host is matched on its stored value without serializing it; any other host, or
    // none, goes through url.hostname().
    if (!at(Component::hostname).matches_everything) {
        const auto* domain = url.host ? std::get_if<url::Domain>(&*url.host) : nullptr;
        const bool host_matches = domain != nullptr
                                      ? at(Component::hostname).matches(domain->value)
                                      : at(Component::hostname).matches(url.hostname());
        if (!host_matches) {
            return false;
        }
    }
    if (!at(Component::port).matches_everything) {
        // An absent port stays as empty text; a present port is written as decimal digits into
        // this local buffer.
        std::array<char, 8> digits{};
        std::string_view port;
        if (url.port) {
            const auto written =
                std::to_chars(digits.data(), digits.data() + digits.size(), *url.port);
            port = std::string_view(digits.data(),
                                    static_cast<std::size_t>(written.ptr - digits.data()));
        }
        if (!at(Component::port).matches(port)) {
            return false;
        }
    }
    const CompiledComponent& pathname = at(Component::pathname);
    if (pathname.has_wildcard && pathname.middle.empty() && pathname.tail.empty()) {
        // Fixed text and then anything ("/*", "/app/*"): only the start of the path counts.
        if (!serialized_path_starts_with(url, pathname.head)) {
            return false;
        }
    } else if (!pathname.matches(url.pathname())) {
        return false;
    }
    // An absent query or fragment compares as empty text, the same as a present empty one.
    const std::string_view query = url.query ? std::string_view(*url.query) : std::string_view();
    const std::string_view fragment =
        url.fragment ? std::string_view(*url.fragment) : std::string_view();
    return at(Component::search).matches(query) && at(Component::hash).matches(fragment);
}

bool UrlPattern::matches(const UrlPatternInit& input) const {
    // Every field defaults to empty, so each one is set after processing and can be dereferenced
    // below.
    const UrlPatternInit empty{"", "", "", "", "", "", "", "", std::nullopt};
    auto processed = detail::process_init(input, detail::InitType::url, empty);
    // Input that cannot be processed is reported as no match, not as an error.
    if (!processed) {
        return false;
    }
    const UrlPatternInit& p = *processed;
    return matches_components({*p.protocol, *p.username, *p.password, *p.hostname, *p.port,
                               *p.pathname, *p.search, *p.hash});
}

} // namespace sarvo::urlpattern
