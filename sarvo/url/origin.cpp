// URL Standard: the origin of a URL; HTML: the serialization of an origin.

#include "detail.hpp"

namespace sarvo::url {

Origin Url::origin() const {
    using detail::SchemeType;
    const SchemeType type = detail::scheme_type(scheme);
    switch (type) {
    case SchemeType::ftp:
    case SchemeType::http:
    case SchemeType::https:
    case SchemeType::ws:
    case SchemeType::wss:
        if (!host) {
            return OpaqueOrigin{}; // not a parser result; such a URL has no network origin
        }
        return TupleOrigin{scheme, *host, port == detail::default_port(type) ? std::nullopt : port};
    case SchemeType::file:
        // The standard leaves file origins to the implementation; like browsers, opaque.
        return OpaqueOrigin{};
    case SchemeType::not_special:
        break;
    }
    if (scheme == "blob") {
        // A blob URL's path is itself a URL; http(s) ones lend it their origin.
        auto path_url = parse(pathname());
        if (path_url && (path_url->scheme == "http" || path_url->scheme == "https" ||
                         path_url->scheme == "file")) {
            return path_url->origin();
        }
    }
    return OpaqueOrigin{};
}

std::string serialize_origin(const Origin& origin) {
    const auto* tuple = std::get_if<TupleOrigin>(&origin);
    if (tuple == nullptr) {
        return "null";
    }
    std::string out = tuple->scheme;
    out += "://";
    detail::serialize_host_append(out, tuple->host);
    if (tuple->port && tuple->port != default_port(tuple->scheme)) {
        out.push_back(':');
        out += std::to_string(*tuple->port);
    }
    return out;
}

} // namespace sarvo::url
