#pragma once

// Bodies of the general commands: external links, the version and the packaging flag.

#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"

#include <string>
#include <string_view>

namespace brindlow {

// Opens a mailto, https or http URL with the system's default handler. What is logged and
// opened is the parsed URL's serialization, never the page's text. Main thread.
[[nodiscard]] sarvo::Status open_external(const sarvo::AppHandle& app, std::string_view url);

// The package version in its Semantic Versioning text form ("0.1.24").
std::string get_app_version(const sarvo::AppHandle& app);

// Always true: the application runs only as a packaged program.
bool is_packaged();

} // namespace brindlow
