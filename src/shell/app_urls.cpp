#include "brindlow/shell/app_urls.hpp"

#include "sarvo/base/unicode.hpp"
#include "sarvo/url/url.hpp"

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

// Whether a path that `normalize_path` accepted resolves on the base's own origin without a
// parse. Against an http(s) base, a "/" whose next character is neither "/" nor a backslash
// leads the URL parser from its relative-slash state to the path state with the base's host and
// port, and nothing after that can fail or change the origin. Only tabs and line breaks, which the
// parser drops anywhere, could bring a slash forward; a path with any of them is parsed.
bool stays_on_origin_unparsed(std::string_view path) {
    if (path.find_first_of("\t\n\r") != std::string_view::npos) {
        return false;
    }
    return path.size() == 1 || (path[1] != '/' && path[1] != '\\');
}

} // namespace

NextPathRule::NextPathRule(std::string_view start_url) {
    if (auto service = start_origin_url(start_url)) {
        m_service = std::move(*service);
    }
}

std::string NextPathRule::normalize(std::optional<std::string_view> next) const {
    std::string path = normalize_path(next, k_default_next_path);
    if (!m_service) {
        return std::string(k_default_next_path);
    }
    if (stays_on_origin_unparsed(path)) {
        return path;
    }
    // Resolved as a page's `location.replace(next)` would resolve it. Both origins are tuples
    // of an http(s) URL, so their serializations are equal exactly when they are.
    auto target = sarvo::url::parse(path, &*m_service);
    if (!target || sarvo::url::serialize_origin(target->origin()) !=
                       sarvo::url::serialize_origin(m_service->origin())) {
        return std::string(k_default_next_path);
    }
    return path;
}

std::string normalize_next_path(std::string_view start_url, std::optional<std::string_view> next) {
    return NextPathRule(start_url).normalize(next);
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
