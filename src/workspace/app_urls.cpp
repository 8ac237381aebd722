#include "brindlow/workspace/app_urls.hpp"

#include "sarvo/base/failure.hpp"
#include "sarvo/base/unicode.hpp"
#include "sarvo/url/url.hpp"

#include <array>
#include <utility>

namespace brindlow {

std::string normalize_path(std::optional<std::string_view> path, std::string_view default_path) {
    if (path) {
        std::string_view trimmed = sarvo::trim_white_space(*path);
        if (!trimmed.empty() && trimmed.front() == '/' && !trimmed.starts_with("//")) {
            return std::string(trimmed);
        }
    }
    return std::string(default_path);
}

namespace {

// The start URL's origin as a URL of its own: scheme (http or https only), host and port.
sarvo::Result<sarvo::url::Url> start_origin_url(std::string_view start_url) {
    auto start = sarvo::url::parse(start_url);
    if (!start) {
        return sarvo::fail(std::move(start.error()));
    }
    if (start->scheme != "https" && start->scheme != "http") {
        return sarvo::fail("Desktop start URL must use http or https");
    }
    return sarvo::url::parse(sarvo::url::serialize_origin(start->origin()));
}

// Two pages on different hosts. Against an http(s) page, a path that starts with a single "/"
// either keeps the page's user, host and port, or, when a "/" or a backslash follows once the
// parser has dropped tabs and line breaks, brings an authority of its own, whose host is the same
// whatever the page (or the parse fails). Which of the two happens depends on the path alone. A
// path that keeps the host of both pages therefore keeps the host of every http(s) page; a path
// with an authority of its own can name the host of one of them at most.
constexpr std::array<std::string_view, 2> k_next_pages = {"https://one.invalid/",
                                                          "http://two.invalid/"};

sarvo::url::Url parse_next_page(std::string_view text) {
    auto page = sarvo::url::parse(text);
    sarvo::check(page.has_value(), "a page of the next-path rule does not parse");
    return std::move(*page);
}

} // namespace

NextPathRule::NextPathRule()
    : m_pages{parse_next_page(k_next_pages[0]), parse_next_page(k_next_pages[1])} {}

std::string NextPathRule::normalize(std::optional<std::string_view> next) const {
    std::string path = normalize_path(next, k_default_next_path);
    for (const sarvo::url::Url& page : m_pages) {
        // Resolved as the page's `location.replace(next)` would resolve it.
        auto target = sarvo::url::parse(path, &page);
        if (!target || target->host != page.host) {
            return std::string(k_default_next_path);
        }
    }
    return path;
}

std::string normalize_next_path(std::optional<std::string_view> next) {
    static const NextPathRule rule;
    return rule.normalize(next);
}

sarvo::Result<std::string> build_app_url(std::string_view start_url, std::string_view path) {
    // Only scheme, host and port of the start URL survive: whatever the caller's path holds, the
    // answer stays on the start URL's origin.
    auto url = start_origin_url(start_url);
    if (!url) {
        return sarvo::fail(std::move(url.error()));
    }
    url->set_pathname(normalize_path(path, "/"));
    url->clear_query();
    url->clear_fragment();
    return url->serialize();
}

} // namespace brindlow
