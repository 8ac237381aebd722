#pragma once

// The resolved access grant: for every built-in command that pages may call (or must not), the
// origins and windows it may be called from. Built once before the shell runs, read-only after.

#include "sarvo/base/glob.hpp"
#include "sarvo/base/json.hpp"
#include "sarvo/urlpattern/urlpattern.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sarvo {

// Pages the shell counts as local: its own pages and those of the frontend URL's origin.
struct LocalOrigin {
    bool operator==(const LocalOrigin&) const = default;
};

// Pages whose URL matches a URL pattern. The compiled pattern is shared by every entry that
// names the same text, so a grant compiles each pattern once.
struct RemoteOrigin {
    std::shared_ptr<const urlpattern::UrlPattern> pattern;
    std::string text;

    bool operator==(const RemoteOrigin& other) const { return text == other.text; }
};

using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

// One origin under which a command may be called, from the windows (or web views) whose labels
// match one of the patterns.
struct GrantEntry {
    GrantOrigin origin;
    std::vector<Glob> window_patterns;
    std::vector<Glob> webview_patterns;
    std::optional<std::uint64_t> scope_ref; // key into AccessGrant::scopes_by_ref
};

// Rows keyed by full command name ("plugin:app|version"), compared byte by byte.
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct AccessGrant {
    GrantTable allowed;
    GrantTable denied;
    std::map<std::uint64_t, std::vector<Json>> scopes_by_ref;
    std::map<std::string, std::vector<Json>, std::less<>> group_scopes;
    // True when the application lists permissions for its own commands; without, they are
    // granted by window and origin alone.
    bool app_manifest = false;
};

} // namespace sarvo
