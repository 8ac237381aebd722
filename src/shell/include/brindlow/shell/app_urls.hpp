#pragma once

// Application URLs: the start URL's origin followed by an in-app path, nothing else.

#include "sarvo/base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brindlow {

// The trimmed `path` when it is a plain in-app path (non-empty, starts with "/", not with "//"),
// else `default_path`. Pure; any thread.
std::string normalize_path(std::optional<std::string_view> path, std::string_view default_path);

// The origin of `start_url` (http or https only) followed by `path` (normalised with the default
// "/"), with no query and no fragment; or the URL parser's error text, or
// "Desktop start URL must use http or https". Pure; any thread.
[[nodiscard]] sarvo::Result<std::string> build_app_url(std::string_view start_url,
                                                       std::string_view path);

} // namespace brindlow
