// URL Standard: the application/x-www-form-urlencoded parser and serializer (UTF-8 only).

#include "detail.hpp"
#include "sarvo/base/utf8.hpp"

#include <algorithm>

namespace sarvo::url {

namespace {

// "+" is a blank, then percent-decode, then UTF-8 decode without BOM (U+FFFD for bad bytes).
std::string decode_form_component(std::string_view bytes) {
    // Plain ASCII with no "+" and no "%" (the usual name and value) decodes to itself.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80 && c != '+' && c != '%';
        })) {
        return std::string(bytes);
    }
    std::string plus_replaced(bytes);
    for (char& c : plus_replaced) {
        if (c == '+') {
            c = ' ';
        }
    }
    std::string decoded = plus_replaced.find('%') == std::string::npos
                              ? std::move(plus_replaced)
                              : detail::percent_decode(plus_replaced);
    if (!is_valid_utf8(decoded)) {
        return to_valid_utf8(decoded);
    }
    return decoded;
}

void append_form_component(std::string& out, std::string_view bytes) {
    // Bytes outside the set (ASCII alphanumerics, "*", "-", ".", "_") and blanks ("+") are
    // written directly; percent_encode_append handles the rest byte by byte.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == ' ') {
            detail::percent_encode_append(out, bytes.substr(start, i - start),
                                          detail::EncodeSet::form_urlencoded);
            if (i < bytes.size()) {
                out.push_back('+');
            }
            start = i + 1;
        }
    }
}

} // namespace

FormPairs form_urlencoded_parse(std::string_view input) {
    FormPairs output;
    // At most one pair per "&"-separated sequence, so the usual few pairs need one allocation.
    // The room reserved up front is bounded: a run of "&" alone makes no pairs at all.
    constexpr std::size_t k_reserved_pairs = 8;
    const auto separators = static_cast<std::size_t>(std::count(input.begin(), input.end(), '&'));
    output.reserve(std::min(separators + 1, k_reserved_pairs));
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view bytes = input.substr(start, end - start);
        start = end + 1;
        if (bytes.empty()) {
            continue;
        }
        const std::size_t equals = bytes.find('=');
        const std::string_view name = bytes.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : bytes.substr(equals + 1);
        output.emplace_back(decode_form_component(name), decode_form_component(value));
    }
    return output;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
    std::string output;
    for (const auto& [name, value] : pairs) {
        if (!output.empty()) {
            output.push_back('&');
        }
        append_form_component(output, name);
        output.push_back('=');
        append_form_component(output, value);
    }
    return output;
}

} // namespace sarvo::url
