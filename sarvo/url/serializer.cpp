// URL Standard: special schemes and default ports, the URL serializer, the URL path serializer
// and the URL API's getters.

#include "detail.hpp"

namespace sarvo::url::detail {

// Dispatches on length first, then compares the exact bytes, so the match is case-sensitive:
// "HTTP" or "Http" yields not_special, as does any name other than the six listed.
SchemeType scheme_type(std::string_view scheme) {
    switch (scheme.size()) {
    case 2:
        return scheme == "ws" ? SchemeType::ws : SchemeType::not_special;
    case 3:
        if (scheme == "wss") {
            return SchemeType::wss;
        }
        return scheme == "ftp" ? SchemeType::ftp : SchemeType::not_special;
    case 4:
        if (scheme == "http") {
            return SchemeType::http;
        }
        return scheme == "file" ? SchemeType::file : SchemeType::not_special;
    case 5:
        return scheme == "https" ? SchemeType::https : SchemeType::not_special;
    default:
        return SchemeType::not_special;
    }
}

// Only http, ws, https, wss and ftp have a default port; file and not_special yield nullopt.
std::optional<std::uint16_t> default_port(SchemeType type) {
    switch (type) {
    case SchemeType::http:
    case SchemeType::ws:
        return 80;
    case SchemeType::https:
    case SchemeType::wss:
        return 443;
    case SchemeType::ftp:
        return 21;
    case SchemeType::file:
    case SchemeType::not_special:
        break;
    }
    return std::nullopt;
}

namespace {

// An opaque path is copied as is; a segment list gets '/' before each segment, so an empty list
// adds nothing and {"a", ""} adds "/a/".
void append_path(std::string& out, const Url& url) {
    if (const auto* opaque = std::get_if<std::string>(&url.path)) {
        out += *opaque;
        return;
    }
    for (const auto& segment : std::get<std::vector<std::string>>(url.path)) {
        out.push_back('/');
        out += segment;
    }
}

// Sizes the reserve in serialize, so it only needs to be close: 16 covers the separators and port
// digits, 41 stands for any host that is neither a Domain nor an OpaqueHost, and query and
// fragment each add one byte for their '?' or '#'.
std::size_t estimated_length(const Url& url) {
    std::size_t n = url.scheme.size() + url.username.size() + url.password.size() + 16;
    if (url.host) {
        if (const auto* domain = std::get_if<Domain>(&*url.host)) {
            n += domain->value.size();
        } else if (const auto* opaque = std::get_if<OpaqueHost>(&*url.host)) {
            n += opaque->value.size();
        } else {
            n += 41;
        }
    }
    if (const auto* opaque = std::get_if<std::string>(&url.path)) {
        n += opaque->size();
    } else {
        for (const auto& segment : std::get<std::vector<std::string>>(url.path)) {
            n += segment.size() + 1;
        }
    }
    n += url.query ? url.query->size() + 1 : 0;
    n += url.fragment ? url.fragment->size() + 1 : 0;
    return n;
}

} // namespace

} // namespace sarvo::url::detail

namespace sarvo::url {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    return detail::default_port(detail::scheme_type(scheme));
}

bool Url::is_special() const {
    return detail::scheme_type(scheme) != detail::SchemeType::not_special;
}

bool Url::has_opaque_path() const {
    return std::holds_alternative<std::string>(path);
}

// Credentials are written only when a host exists, and '@' follows if either the username or the
// password is non-empty. An empty password drops its ':', so username "u" gives "u@".
std::string Url::serialize(ExcludeFragment exclude) const {
    std::string out;
    out.reserve(detail::estimated_length(*this));
    out += scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        detail::serialize_host_append(out, *host);
        if (port) {
            out.push_back(':');
            out += std::to_string(*port);
        }
    } else if (const auto* segments = std::get_if<std::vector<std::string>>(&path)) {
        // Without a host, a path starting with an empty segment would read back as a host.
        if (segments->size() > 1 && (*segments)[0].empty()) {
            out += "/.";
        }
    }
    detail::append_path(out, *this);
    if (query) {
        out.push_back('?');
        out += *query;
    }
    // A present but empty fragment still writes a lone '#'.
    if (exclude == ExcludeFragment::no && fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::string Url::protocol() const {
    return scheme + ":";
}

// Unlike hostname, the port is appended here whenever one is set.
std::string Url::host_text() const {
    if (!host) {
        return {};
    }
    std::string out = serialize_host(*host);
    if (port) {
        out.push_back(':');
        out += std::to_string(*port);
    }
    return out;
}

std::string Url::hostname() const {
    return host ? serialize_host(*host) : std::string();
}

std::string Url::port_text() const {
    return port ? std::to_string(*port) : std::string();
}

std::string Url::pathname() const {
    std::string out;
    detail::append_path(out, *this);
    return out;
}

// A missing query and an empty one both give "", although serialize writes a bare '?' for the
// empty one.
std::string Url::search() const {
    if (!query || query->empty()) {
        return {};
    }
    return "?" + *query;
}

// As in search, a missing fragment and an empty one both give "".
std::string Url::hash() const {
    if (!fragment || fragment->empty()) {
        return {};
    }
    return "#" + *fragment;
}

} // namespace sarvo::url
