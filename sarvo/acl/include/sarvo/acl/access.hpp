#pragma once

// The access check that the invoke path runs before any command: the shell asks it about every
// page call, with the calling page's origin determined natively (never from the page).

#include "sarvo/base/result.hpp"
#include "sarvo/url/url.hpp"

#include <string>
#include <string_view>

namespace sarvo {

// The scheme and host under which the shell serves pages of its own ("sarvo://localhost/...").
inline constexpr std::string_view k_local_scheme = "sarvo";
inline constexpr std::string_view k_local_host = "localhost";

// One page call as the access check sees it.
struct CallSite {
    std::string_view command;       // full name as the page gave it ("plugin:app|version")
    std::string_view window_label;  // label of the window that holds the calling web view
    std::string_view webview_label; // label of the calling web view
    const url::Url& page_url;       // the calling page's committed URL
};

// Decides whether a page call may run. Implementations are immutable after construction and
// safe to call from any thread.
class AccessCheck {
public:
    virtual ~AccessCheck() = default;

    // Success lets the call through; a refusal carries `access_refusal(call.command)`, the text
    // the page's promise rejects with.
    [[nodiscard]] virtual Status check(const CallSite& call) const = 0;
};

// The one refusal text of the access check: "Command " + command + " not allowed by ACL".
[[nodiscard]] std::string access_refusal_text(std::string_view command);

// The refusal as a failed status.
[[nodiscard]] inline Status access_refusal(std::string_view command) {
    return fail(access_refusal_text(command));
}

} // namespace sarvo
