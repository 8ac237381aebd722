// URL Pattern Standard: URLPatternInit processing.

#include "detail.hpp"

namespace sarvo::urlpattern::detail {

namespace {

// URL Pattern Standard: process a base URL string. Text taken from a base URL is literal, so
// for a pattern it is escaped.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::pattern) {
        return std::string(input);
    }
    return escape_pattern_string(input);
}

// URL Pattern Standard: is an absolute pathname.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) {
        return false;
    }
    if (input[0] == '/') {
        return true;
    }
    if (type == InitType::url || input.size() < 2) {
        return false;
    }
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string_view strip_leading(std::string_view value, char c) {
    if (!value.empty() && value.front() == c) {
        value.remove_prefix(1);
    }
    return value;
}

// URL Pattern Standard: process a URLPatternInit, the steps that take the components the init
// does not give from its base URL; gives the parsed base URL, if any.
Result<std::optional<url::Url>> take_from_base_url(const UrlPatternInit& init, InitType type,
                                                   UrlPatternInit& result) {
    if (!init.base_url) {
        return std::optional<url::Url>();
    }
    auto parsed = url::parse(*init.base_url);
    if (!parsed) {
        return fail("invalid URL pattern: base URL \"" + *init.base_url + "\": " + parsed.error());
    }
    const url::Url& base = *parsed;
    // A component is inherited from the base only when the init gives no component that
    // is at least as specific (protocol, hostname, port, pathname, search, hash).
    if (!init.protocol) {
        result.protocol = process_base_url_string(base.scheme, type);
    }
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username) {
        result.username = process_base_url_string(base.username, type);
    }
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password) {
        result.password = process_base_url_string(base.password, type);
    }
    if (!init.protocol && !init.hostname) {
        result.hostname =
            process_base_url_string(base.host ? url::serialize_host(*base.host) : "", type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
        result.port = base.port ? std::to_string(*base.port) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
        result.pathname = process_base_url_string(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
        result.search = process_base_url_string(base.query.value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
        result.hash = process_base_url_string(base.fragment.value_or(""), type);
    }
    return std::optional<url::Url>(std::move(*parsed));
}

// The steps that set the protocol, username, password, hostname and port the init gives, as
// they are for a pattern, else canonicalized.
Status set_origin_components(const UrlPatternInit& init, InitType type, UrlPatternInit& result) {
    if (init.protocol) {
        std::string_view stripped = *init.protocol;
        if (!stripped.empty() && stripped.back() == ':') {
            stripped.remove_suffix(1);
        }
        if (type == InitType::pattern) {
            result.protocol = std::string(stripped);
        } else {
            auto canonical = canonicalize_protocol(stripped);
            if (!canonical) {
                return fail(std::move(canonical.error()));
            }
            result.protocol = std::move(*canonical);
        }
    }
    if (init.username) {
        if (type == InitType::pattern) {
            result.username = *init.username;
        } else {
            result.username = canonicalize_username(*init.username).value_or("");
        }
    }
    if (init.password) {
        if (type == InitType::pattern) {
            result.password = *init.password;
        } else {
            result.password = canonicalize_password(*init.password).value_or("");
        }
    }
    if (init.hostname) {
        if (type == InitType::pattern) {
            result.hostname = *init.hostname;
        } else {
            auto canonical = canonicalize_hostname(*init.hostname);
            if (!canonical) {
                return fail(std::move(canonical.error()));
            }
            result.hostname = std::move(*canonical);
        }
    }
    if (init.port) {
        if (type == InitType::pattern) {
            result.port = *init.port;
        } else {
            auto canonical = canonicalize_port(*init.port, result.protocol.value_or(""));
            if (!canonical) {
                return fail(std::move(canonical.error()));
            }
            result.port = std::move(*canonical);
        }
    }
    return {};
}

// The steps that set the pathname, search and hash the init gives: a relative pathname is
// resolved against the base URL's, and each is as it is for a pattern, else canonicalized.
Status set_path_components(const UrlPatternInit& init, InitType type,
                           const std::optional<url::Url>& base_url, UrlPatternInit& result) {
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative path is resolved against the base's path, up to its last "/".
        if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base_url->pathname(), type);
            const std::size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) {
                pathname = base_path.substr(0, slash + 1) + pathname;
            }
        }
        if (type == InitType::pattern) {
            result.pathname = std::move(pathname);
        } else {
            const std::string protocol = result.protocol.value_or("");
            auto canonical = protocol.empty() || is_special_scheme(protocol)
                                 ? canonicalize_pathname(pathname)
                                 : canonicalize_opaque_pathname(pathname);
            if (!canonical) {
                return fail(std::move(canonical.error()));
            }
            result.pathname = std::move(*canonical);
        }
    }
    if (init.search) {
        const std::string_view stripped = strip_leading(*init.search, '?');
        if (type == InitType::pattern) {
            result.search = std::string(stripped);
        } else {
            result.search = canonicalize_search(stripped).value_or("");
        }
    }
    if (init.hash) {
        const std::string_view stripped = strip_leading(*init.hash, '#');
        if (type == InitType::pattern) {
            result.hash = std::string(stripped);
        } else {
            result.hash = canonicalize_hash(stripped).value_or("");
        }
    }
    return {};
}

} // namespace

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& initial) {
    UrlPatternInit result = initial;
    result.base_url.reset();
    auto base_url = take_from_base_url(init, type, result);
    if (!base_url) {
        return fail(std::move(base_url.error()));
    }
    if (auto set = set_origin_components(init, type, result); !set) {
        return fail(std::move(set.error()));
    }
    if (auto set = set_path_components(init, type, *base_url, result); !set) {
        return fail(std::move(set.error()));
    }
    return result;
}

} // namespace sarvo::urlpattern::detail
