/*
 * Decides whether one call site may run a command, from a grant and the frontend URL. The
 * constructor indexes the grant's allowed and denied lists by command name, and gathers the
 * allowed entries with duplicates dropped. `check` works out once whether the page is local.
 * "plugin:" commands, and every command under an app manifest, go through the deny row and then
 * the allow row. Other commands pass when any gathered entry matches the caller.
 */
#include "sarvo/acl/authority.hpp"

#include <algorithm>

namespace sarvo {

namespace {

constexpr std::string_view k_builtin_prefix = "plugin:";

// Only a domain or opaque host can match, by exact text; any other host kind gives false.
bool host_is(const std::optional<url::Host>& host, std::string_view text) {
    if (!host) {
        return false;
    }
    if (const auto* domain = std::get_if<url::Domain>(&*host)) {
        return domain->value == text;
    }
    if (const auto* opaque = std::get_if<url::OpaqueHost>(&*host)) {
        return opaque->value == text;
    }
    return false;
}

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [label](const Glob& glob) { return glob.matches(label); });
}

// The page check is computed once per call; the entries only compare against it.
struct Caller {
    const CallSite& call;
    bool local;
};

// The origin decides first; then a match on either the webview label or the window label suffices,
// so an entry with both pattern lists empty never matches.
bool entry_matches(const GrantEntry& entry, const Caller& caller) {
    if (std::holds_alternative<LocalOrigin>(entry.origin)) {
        if (!caller.local) {
            return false;
        }
    } else {
        // A remote entry never matches a local page, even one its pattern would match.
        const auto& remote = std::get<RemoteOrigin>(entry.origin);
        // A remote entry without a compiled pattern matches no page.
        if (caller.local || !remote.pattern || !remote.pattern->matches(caller.call.page_url)) {
            return false;
        }
    }
    return any_matches(entry.webview_patterns, caller.call.webview_label) ||
           any_matches(entry.window_patterns, caller.call.window_label);
}

// A command with no row gives false: in `check` a missing deny row lets the call on, a missing
// allow row refuses it.
template <class Index>
bool row_matches(const Index& index, std::string_view command, const Caller& caller) {
    const auto row = index.find(command);
    if (row == index.end()) {
        return false;
    }
    return std::any_of(row->second->begin(), row->second->end(),
                       [&caller](const GrantEntry& entry) { return entry_matches(entry, caller); });
}

// Identifies an entry by its origin, then its window and webview patterns in their order, so the
// same patterns in another order count as a distinct entry.
std::string entry_key(const GrantEntry& entry) {
    std::string key = std::holds_alternative<LocalOrigin>(entry.origin)
                          ? std::string("local")
                          : "remote " + std::get<RemoteOrigin>(entry.origin).text;
    for (const Glob& glob : entry.window_patterns) {
        key += "\nwindow " + glob.text();
    }
    for (const Glob& glob : entry.webview_patterns) {
        key += "\nwebview " + glob.text();
    }
    return key;
}

} // namespace

AccessAuthority::AccessAuthority(PermissionCatalogue catalogue, AccessGrant grant,
                                 url::Url frontend_url)
    : m_catalogue(std::move(catalogue)), m_grant(std::move(grant)),
      m_frontend_url(std::move(frontend_url)) {
    // The rows point into `m_grant`'s own lists and stay valid only while `m_grant` is left
    // unchanged.
    for (const auto& [name, entries] : m_grant.allowed) {
        m_allowed_rows.emplace(name, &entries);
    }
    for (const auto& [name, entries] : m_grant.denied) {
        m_denied_rows.emplace(name, &entries);
    }
    // A linear search per key keeps the first of each duplicate in grant order.
    std::vector<std::string> seen;
    for (const auto& [name, entries] : m_grant.allowed) {
        for (const GrantEntry& entry : entries) {
            std::string key = entry_key(entry);
            if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
                seen.push_back(std::move(key));
                m_app_command_entries.push_back(entry);
            }
        }
    }
}

// The path is ignored: only the local scheme and host, or the frontend's exact scheme, host and
// port, count.
bool AccessAuthority::is_local(const url::Url& page_url) const {
    if (page_url.scheme == k_local_scheme && host_is(page_url.host, k_local_host)) {
        return true;
    }
    return page_url.scheme == m_frontend_url.scheme && page_url.host == m_frontend_url.host &&
           page_url.port == m_frontend_url.port;
}

Status AccessAuthority::check(const CallSite& call) const {
    const Caller caller{call, is_local(call.page_url)};
    // Deny wins: a matching deny row refuses even when the allow row matches too.
    if (call.command.starts_with(k_builtin_prefix) || m_grant.app_manifest) {
        if (row_matches(m_denied_rows, call.command, caller) ||
            !row_matches(m_allowed_rows, call.command, caller)) {
            return access_refusal(call.command);
        }
        return {};
    }
    // Here the command name is not consulted: an entry granted for any command admits the caller.
    const bool granted =
        std::any_of(m_app_command_entries.begin(), m_app_command_entries.end(),
                    [&caller](const GrantEntry& entry) { return entry_matches(entry, caller); });
    return granted ? Status{} : access_refusal(call.command);
}

} // namespace sarvo
