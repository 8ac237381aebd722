#pragma once

// The shell's access authority: decides every page call from the resolved grant, the calling
// window and web view, and the calling page's URL. It owns the catalogue and the grant. It is
// immutable once built, so calls from any thread need no lock.

#include "sarvo/acl/access.hpp"
#include "sarvo/acl/catalogue.hpp"
#include "sarvo/acl/grant.hpp"
#include "sarvo/url/url.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace sarvo {

class AccessAuthority final : public AccessCheck {
public:
    // `frontend_url` decides which pages are local besides the shell's own
    // (k_local_scheme://k_local_host/...): those with its scheme, host and port.
    AccessAuthority(PermissionCatalogue catalogue, AccessGrant grant, url::Url frontend_url);
    // The row indexes below point into the grant.
    AccessAuthority(const AccessAuthority&) = delete;
    AccessAuthority& operator=(const AccessAuthority&) = delete;

    // The access rule, in order:
    // 1. The shell has no internal command that skips the check (such as one that hands a
    //    channel's queued data to a page), so every call goes through the steps below.
    // 2. A name beginning "plugin:" is a built-in command: refused when a row of `denied`
    //    matches the call, accepted when a row of `allowed` does, refused otherwise (an unknown
    //    name included, which is refused rather than answered as not found).
    // 3. Any other name is one of the application's own commands: without an application
    //    manifest it is accepted wherever some entry of the grant would accept a built-in
    //    command, that is for the capability's windows and origins; with one, as in step 2.
    // 4. A refusal is "Command " + name + " not allowed by ACL"; nothing else is read.
    [[nodiscard]] Status check(const CallSite& call) const override;

    // Whether a page counts as local (entries with a local origin match it).
    bool is_local(const url::Url& page_url) const;

    const PermissionCatalogue& catalogue() const { return m_catalogue; }
    const AccessGrant& grant() const { return m_grant; }

private:
    PermissionCatalogue m_catalogue;
    AccessGrant m_grant;
    url::Url m_frontend_url;
    // The distinct entries of `allowed`: the windows and origins of the capability, which is
    // what the application's own commands are granted by.
    std::vector<GrantEntry> m_app_command_entries;
    // The rows of `allowed` and `denied` by command name. The grant's tables are ordered maps,
    // and a lookup there compares the names' shared "plugin:" prefix at every level; the access
    // check runs on every page call, so it looks rows up by hash.
    using RowIndex = std::unordered_map<std::string_view, const std::vector<GrantEntry>*>;
    RowIndex m_allowed_rows;
    RowIndex m_denied_rows;
};

} // namespace sarvo
