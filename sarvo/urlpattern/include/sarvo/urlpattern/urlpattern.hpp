#pragma once

// URL patterns (urlpattern.spec.whatwg.org) for the access authority's remote origins.
//
// The matcher supports the part of the pattern syntax that origin rules use: fixed text,
// "\" escapes and the "*" wildcard, in every component. A pattern that uses anything else
// (named groups ":name", regular expressions "(...)", groups "{...}", the modifiers "?", "+"
// and "*" after a wildcard) is refused when it is built, with an error that names the syntax;
// it is never matched loosely. Matching is case-sensitive. Built patterns are immutable and safe
// to use from any thread.

#include "sarvo/base/result.hpp"
#include "sarvo/url/url.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo::urlpattern {

// URL Pattern Standard: URLPatternInit. An absent member is std::nullopt.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;

    bool operator==(const UrlPatternInit&) const = default;
};

// How a constructor string's empty components are read.
enum class EmptyComponents {
    // The access rules' reading: a query or fragment that the text leaves out or leaves empty
    // matches anything, and so does a path that it leaves out, leaves empty or writes as "/".
    wildcard,
    // The URL Pattern Standard's own reading: such components match only the empty text (the
    // path only "/" on special schemes).
    exact,
};

// The components, in the standard's order.
enum class Component { protocol, username, password, hostname, port, pathname, search, hash };

namespace detail {
// One compiled component: fixed texts between "*" wildcards.
struct CompiledComponent {
    std::string pattern_string; // the standard's normalized pattern string
    bool has_wildcard = false;
    std::string head;                // must start the text
    std::vector<std::string> middle; // must follow one another, in order, between wildcards
    std::string tail;                // must end the text (only with a wildcard)
    bool matches_everything = false; // the pattern is a lone "*"

    // Inline: the access check matches every component of a few patterns on every page call,
    // and most components are fixed text or a lone "*".
    bool matches(std::string_view text) const {
        if (!has_wildcard) {
            return text == head;
        }
        return matches_everything || matches_wildcards(text);
    }
    bool matches_wildcards(std::string_view text) const;
};
} // namespace detail

class UrlPattern {
public:
    // URL Pattern Standard: create a URL pattern from a constructor string ("https://host/*").
    // Fails on an invalid pattern and on a pattern with unsupported syntax.
    [[nodiscard]] static Result<UrlPattern>
    parse(std::string_view text, EmptyComponents reading = EmptyComponents::wildcard);

    // As above, with a base URL that a relative constructor string is resolved against.
    [[nodiscard]] static Result<UrlPattern>
    parse(std::string_view text, std::string_view base_url,
          EmptyComponents reading = EmptyComponents::wildcard);

    // URL Pattern Standard: create a URL pattern from a URLPatternInit.
    [[nodiscard]] static Result<UrlPattern> from_init(const UrlPatternInit& init);

    // URL Pattern Standard: match, given a URL. Each component of the URL (scheme, username,
    // password, serialized host, port, serialized path, query, fragment) must match.
    bool matches(const url::Url& url) const;

    // URL Pattern Standard: match, given a URLPatternInit (its components are canonicalized
    // first; one that cannot be canonicalized matches nothing).
    bool matches(const UrlPatternInit& input) const;

    // The normalized pattern string of one component.
    const std::string& pattern_string(Component component) const;

private:
    UrlPattern() = default;
    static Result<UrlPattern> create(const UrlPatternInit& init);
    static Result<UrlPattern> parse_constructor_string(std::string_view text,
                                                       std::optional<std::string_view> base_url,
                                                       EmptyComponents reading);
    bool matches_components(const std::array<std::string_view, 8>& values) const;

    std::array<detail::CompiledComponent, 8> m_components;
};

} // namespace sarvo::urlpattern
