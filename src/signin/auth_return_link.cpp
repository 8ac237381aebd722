// Sign-in return links of the application's URL scheme, and the desktop-bridge page URL.

#include "brindlow/signin/auth_return.hpp"
#include "brindlow/workspace/app_urls.hpp"
#include "sarvo/base/unicode.hpp"
#include "sarvo/url/url.hpp"

#include <utility>

namespace brindlow {

std::optional<AuthHandoff> parse_auth_return(std::string_view link, std::string_view scheme) {
    auto url = sarvo::url::parse(link);
    if (!url) {
        return std::nullopt;
    }
    // The parser has lower-cased the scheme; a scheme word with capitals matches nothing. A
    // non-special scheme keeps the host's letter case, so "AUTH" is not "auth".
    if (url->scheme != scheme || !url->host || sarvo::url::serialize_host(*url->host) != "auth" ||
        url->pathname() != "/complete") {
        return std::nullopt;
    }
    // Of repeated keys the last one counts.
    std::optional<std::string> token;
    std::optional<std::string> next;
    for (auto& [name, value] : sarvo::url::form_urlencoded_parse(url->query.value_or(""))) {
        if (name == "ott") {
            token = std::move(value);
        } else if (name == "next") {
            next = std::move(value);
        }
    }
    if (!token || sarvo::trim_white_space(*token).empty()) {
        return std::nullopt;
    }
    return AuthHandoff{std::move(*token), normalize_next_path(next)};
}

sarvo::Result<std::string> build_desktop_bridge_url(std::string_view start_url,
                                                    std::string_view next) {
    auto page = build_app_url(start_url, "/auth/desktop-bridge");
    if (!page) {
        return sarvo::fail(std::move(page.error()));
    }
    auto url = sarvo::url::parse(*page);
    if (!url) {
        return sarvo::fail(std::move(url.error()));
    }
    url->append_query_pair("next", next);
    return url->serialize();
}

} // namespace brindlow
