// URL Standard: the host parser, the opaque-host parser and the host serializer.

#include "detail.hpp"
#include "sarvo/base/utf8.hpp"

namespace sarvo::url::detail {

Result<Host> opaque_host_parse(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return fail(std::string(k_invalid_domain_character)); // host-invalid-code-point
        }
    }
    if (input.empty()) {
        return Host{EmptyHost{}};
    }
    OpaqueHost host;
    host.value.reserve(input.size());
    percent_encode_append(host.value, input, EncodeSet::c0_control);
    return Host{std::move(host)};
}

void serialize_host_append(std::string& out, const Host& host) {
    if (const auto* domain = std::get_if<Domain>(&host)) {
        out += domain->value;
    } else if (const auto* ipv4 = std::get_if<Ipv4Address>(&host)) {
        out += ipv4_serialize(*ipv4);
    } else if (const auto* ipv6 = std::get_if<Ipv6Address>(&host)) {
        out.push_back('[');
        ipv6_serialize_append(out, *ipv6);
        out.push_back(']');
    } else if (const auto* opaque = std::get_if<OpaqueHost>(&host)) {
        out += opaque->value;
    }
    // An empty host serializes as nothing.
}

Result<Host> host_parse(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            return fail(std::string(k_invalid_ipv6)); // IPv6-unclosed
        }
        auto address = ipv6_parse(input.substr(1, input.size() - 2));
        if (!address) {
            return fail(std::move(address.error()));
        }
        return Host{*address};
    }
    if (is_opaque) {
        return opaque_host_parse(input);
    }
    if (input.empty()) {
        return fail(std::string(k_empty_host));
    }
    // Percent-decode, then UTF-8 decode. Decoded bytes that are not UTF-8 would turn into
    // U+FFFD, which domain to ASCII always refuses, so refuse them right away.
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        if (!is_valid_utf8(decoded)) {
            return fail(std::string(k_invalid_idn));
        }
        domain = decoded;
    }
    auto ascii_domain = sarvo::url::domain_to_ascii(domain, false);
    if (!ascii_domain) {
        return fail(std::move(ascii_domain.error()));
    }
    if (ends_in_a_number(*ascii_domain)) {
        auto ipv4 = ipv4_parse(*ascii_domain);
        if (!ipv4) {
            return fail(std::move(ipv4.error()));
        }
        return Host{*ipv4};
    }
    return Host{Domain{std::move(*ascii_domain)}};
}

} // namespace sarvo::url::detail

namespace sarvo::url {

Result<Host> parse_host(std::string_view input, bool is_opaque) {
    // The host parser works on scalar values; bytes that are not UTF-8 are read as U+FFFD.
    if (!is_valid_utf8(input)) {
        return detail::host_parse(to_valid_utf8(input), is_opaque);
    }
    return detail::host_parse(input, is_opaque);
}

std::string serialize_host(const Host& host) {
    std::string out;
    detail::serialize_host_append(out, host);
    return out;
}

} // namespace sarvo::url
