#pragma once

// Application URLs: the start URL's origin followed by an in-app path, nothing else.

#include "sarvo/base/result.hpp"
#include "sarvo/url/url.hpp"

#include <array>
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
// `normalize_path` accepts, unless the URL parser, resolving it against an http(s) page, does not
// keep that page's host: it reads a host of its own from the path ("/\evil.example",
// "/\t/evil.example": the parser drops tabs and line breaks and reads a backslash as "/"), or it
// fails ("/\" has an empty host). A page may navigate to the path as it is. Which of the two the
// parser does depends on the path alone, so the rule needs no start URL and is the same for every
// one, usable or not. Refused, `next` is `k_default_next_path`. Pure; any thread.
std::string normalize_next_path(std::optional<std::string_view> next);

// The rule of `normalize_next_path` with the pages it resolves against parsed once, for a caller
// that checks many `next` paths (the loopback bridge, every applied handoff). Immutable; any
// thread.
class NextPathRule {
public:
    NextPathRule();
    std::string normalize(std::optional<std::string_view> next) const;

private:
    // Two http(s) pages on different hosts.
    std::array<sarvo::url::Url, 2> m_pages;
};

// The origin of `start_url` (http or https only) followed by `path` (normalised with the default
// "/"), with no query and no fragment; or the URL parser's error text, or
// "Desktop start URL must use http or https". Pure; any thread.
[[nodiscard]] sarvo::Result<std::string> build_app_url(std::string_view start_url,
                                                       std::string_view path);

} // namespace brindlow
