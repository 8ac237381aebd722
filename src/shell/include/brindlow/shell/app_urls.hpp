#pragma once

// Application URLs: the start URL's origin followed by an in-app path, nothing else.

#include "sarvo/base/result.hpp"
#include "sarvo/url/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brindlow {

// The trimmed `path` when it is a plain in-app path (non-empty, starts with "/", not with "//"),
// else `default_path`. Pure; any thread.
std::string normalize_path(std::optional<std::string_view> path, std::string_view default_path);

// The path a sign-in return leads to when its `next` is missing or refused.
inline constexpr std::string_view k_default_next_path = "/dashboard";

// The `next` path of a sign-in return, as the handoff hands it to the service's page: the path
// `normalize_path` accepts, unless the URL parser, resolving it against the origin of
// `start_url`, leads to another origin ("/\evil.example", "/\t/evil.example": the parser drops
// tabs and line breaks and reads a backslash as "/"), since a page may navigate to it as it
// is. Refused, or with no origin to stay on, it is `k_default_next_path`. Pure; any thread.
std::string normalize_next_path(std::string_view start_url, std::optional<std::string_view> next);

// The rule of `normalize_next_path` with the start URL read once, for a caller that checks many
// `next` paths against the same start URL (the loopback bridge). Immutable; any thread.
class NextPathRule {
public:
    explicit NextPathRule(std::string_view start_url);
    std::string normalize(std::optional<std::string_view> next) const;

private:
    // The start URL's origin as a URL; empty when the start URL has none to stay on.
    std::optional<sarvo::url::Url> m_service;
};

// The origin of `start_url` (http or https only) followed by `path` (normalised with the default
// "/"), with no query and no fragment; or the URL parser's error text, or
// "Desktop start URL must use http or https". Pure; any thread.
[[nodiscard]] sarvo::Result<std::string> build_app_url(std::string_view start_url,
                                                       std::string_view path);

} // namespace brindlow
