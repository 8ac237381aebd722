#pragma once

// The application's one capability and its resolved access grant.

#include "sarvo/acl/grant.hpp"
#include "sarvo/base/result.hpp"

#include <string>
#include <vector>

namespace brindlow {

// The capability as the application declares it: the windows (and web views) whose pages may
// call commands, the origins they may call from, and the permissions those pages hold. At run
// time it exists only resolved, as the AccessGrant.
struct AppCapability {
    std::vector<std::string> window_patterns;  // glob patterns
    std::vector<std::string> webview_patterns; // glob patterns
    bool local_pages = false;                  // pages of a local origin may call
    std::vector<std::string> remote_patterns;  // URL patterns (constructor strings)
    std::vector<std::string> permission_refs;  // permission references
};

// The capability: windows "main" and "timer", local pages, the production origin, its "www"
// host and the development server on localhost:3000, and "core:default".
AppCapability app_capability();

// The full names of the built-in commands the grant allows: the 88 commands "core:default"
// expands to over the catalogue, in byte order. The expansion was made ahead of time; a test
// checks it against the catalogue.
std::vector<std::string> granted_commands();

// Resolves the capability's windows and origins onto the granted commands: one row per command,
// each with one entry per origin (local first, then the remote patterns in order). Each pattern
// is parsed once and shared by all rows. Fails with the parse's error text when a window or URL
// pattern does not parse.
[[nodiscard]] sarvo::Result<sarvo::AccessGrant>
build_access_grant_from(const AppCapability& capability);

// The grant of app_capability(): 88 rows of 4 entries, no denied command, no scopes.
// Throws ContextBuildError (config/context_build_error.hpp) if a constant pattern failed to parse,
// which ends the building of the application context.
sarvo::AccessGrant build_access_grant();

} // namespace brindlow
