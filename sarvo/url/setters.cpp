// URL Standard: the URL API's setters (href, protocol, username, password, host, hostname,
// port, pathname, search, hash) and URLSearchParams append with its update steps.

#include "detail.hpp"
#include "sarvo/base/utf8.hpp"

namespace sarvo::url {

namespace {

// A URL cannot have a username, password or port when it has no host, an empty host, or the
// scheme "file".
bool cannot_have_username_password_port(const Url& url) {
    return !url.host || std::holds_alternative<EmptyHost>(*url.host) || url.scheme == "file";
}

std::string as_scalar_values(std::string_view value) {
    return to_valid_utf8(value);
}

// Runs the parser with a state override on this URL. The API setters swallow the parser's
// failures (the URL keeps what was set before the failure point), so callers that report
// nothing may ignore the status.
Status parse_into(Url& url, std::string_view input, detail::State state) {
    return detail::basic_url_parse(input, nullptr, url, state);
}

} // namespace

Status Url::set_href(std::string_view value) {
    auto parsed = parse(value);
    if (!parsed) {
        return fail(std::move(parsed.error()));
    }
    *this = std::move(*parsed);
    return {};
}

void Url::set_protocol(std::string_view value) {
    std::string input(value);
    input.push_back(':');
    (void)parse_into(*this, input, detail::State::scheme_start);
}

void Url::set_username(std::string_view value) {
    if (cannot_have_username_password_port(*this)) {
        return;
    }
    username.clear();
    detail::percent_encode_append(username, as_scalar_values(value), detail::EncodeSet::userinfo);
}

void Url::set_password(std::string_view value) {
    if (cannot_have_username_password_port(*this)) {
        return;
    }
    password.clear();
    detail::percent_encode_append(password, as_scalar_values(value), detail::EncodeSet::userinfo);
}

Status Url::set_host(std::string_view value) {
    if (has_opaque_path()) {
        return fail(std::string(detail::k_no_host_to_set));
    }
    return parse_into(*this, value, detail::State::host);
}

Status Url::set_hostname(std::string_view value) {
    if (has_opaque_path()) {
        return fail(std::string(detail::k_no_host_to_set));
    }
    return parse_into(*this, value, detail::State::hostname);
}

void Url::set_port(std::string_view value) {
    if (cannot_have_username_password_port(*this)) {
        return;
    }
    if (value.empty()) {
        port.reset();
        return;
    }
    (void)parse_into(*this, value, detail::State::port);
}

void Url::set_pathname(std::string_view value) {
    if (has_opaque_path()) {
        return;
    }
    path = std::vector<std::string>{};
    (void)parse_into(*this, value, detail::State::path_start);
}

void Url::set_search(std::string_view value) {
    if (value.empty()) {
        query.reset();
        return;
    }
    if (value.front() == '?') {
        value.remove_prefix(1);
    }
    query.emplace();
    (void)parse_into(*this, value, detail::State::query);
}

void Url::set_hash(std::string_view value) {
    if (value.empty()) {
        fragment.reset();
        return;
    }
    if (value.front() == '#') {
        value.remove_prefix(1);
    }
    fragment.emplace();
    (void)parse_into(*this, value, detail::State::fragment);
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
    // URLSearchParams: the list is the parsed query; append, then write the whole list back.
    FormPairs list = form_urlencoded_parse(query ? std::string_view(*query) : std::string_view());
    list.emplace_back(as_scalar_values(name), as_scalar_values(value));
    std::string serialized = form_urlencoded_serialize(list);
    if (serialized.empty()) {
        query.reset();
    } else {
        query = std::move(serialized);
    }
}

} // namespace sarvo::url
