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

sarvo::Result<std::string> build_app_url(std::string_view start_url, std::string_view path) {
    auto start = sarvo::url::parse(start_url);
    if (!start) {
        return sarvo::fail(std::move(start.error()));
    }
    if (start->scheme != "https" && start->scheme != "http") {
        return sarvo::fail("Desktop start URL must use http or https");
    }
    // Only scheme, host and port of the start URL survive: whatever the caller's path holds, the
    // answer stays on the start URL's origin.
    auto url = sarvo::url::parse(sarvo::url::serialize_origin(start->origin()));
    if (!url) {
        return sarvo::fail(std::move(url.error()));
    }
    url->set_pathname(normalize_path(path, "/"));
    url->clear_query();
    url->clear_fragment();
    return url->serialize();
}

} // namespace brindlow
