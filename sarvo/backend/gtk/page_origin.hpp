#pragma once

// Which page a window's calls come from, without any GTK: the web view's load events and URI
// changes go in, the committed page comes out. Main thread only, like the web view it follows.

#include "sarvo/url/url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sarvo::gtk {

// True when both URLs have the same tuple origin (an opaque origin matches nothing).
bool same_tuple_origin(const url::Url& a, const url::Url& b);

// The page whose calls the web view answers: the URI of the last committed load, and the
// same-document moves (history API, fragments) after it. A provisional load does not count,
// so a document that starts a navigation cannot borrow its target's origin.
class PageOrigin {
public:
    // A load started or was redirected: its URI is provisional until it commits.
    void load_started();
    // A load committed `uri`: from now on calls are this page's.
    void load_committed(std::string_view uri);
    void load_finished();
    // The web view's URI changed to `uri`; taken only outside a load and within the origin.
    void uri_changed(std::string_view uri);

    // The committed page's URL, or nothing before the first commit or when it does not parse.
    const std::optional<url::Url>& committed_url() const { return m_committed_url; }
    // The committed page's URI as the web view gave it (empty before the first commit).
    const std::string& committed_uri() const { return m_committed_uri; }

private:
    std::string m_committed_uri;
    std::optional<url::Url> m_committed_url;
    bool m_provisional = false;
};

} // namespace sarvo::gtk
