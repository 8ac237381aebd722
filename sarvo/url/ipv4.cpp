// URL Standard: the IPv4 parser, the IPv4 number parser, the ends in a number checker and the
// IPv4 serializer.

#include "detail.hpp"

#include <string>

namespace sarvo::url::detail {

namespace {

// Anything at or above this is too big for any part, so larger values need not be exact.
constexpr std::uint64_t k_saturated = 1ull << 40;

struct Ipv4Number {
    std::uint64_t value = 0;
};

// URL Standard: the IPv4 number parser. Hexadecimal ("0x"), octal (leading "0") and decimal;
// "0x" alone is zero. Values are clamped at k_saturated, which keeps "too big" too big.
std::optional<Ipv4Number> ipv4_number_parse(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    Ipv4Number number;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= radix) {
            return std::nullopt;
        }
        number.value = number.value * radix + digit;
        if (number.value > k_saturated) {
            number.value = k_saturated;
        }
    }
    return number;
}

// Strictly splits on "." into at most `limit` parts; more parts than that set `*overflow`.
std::size_t split_parts(std::string_view input, std::string_view* parts, std::size_t limit,
                        bool* overflow) {
    std::size_t count = 0;
    *overflow = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part = input.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == limit) {
            *overflow = true;
            return count;
        }
        parts[count++] = part;
        if (dot == std::string_view::npos) {
            return count;
        }
        start = dot + 1;
    }
}

} // namespace

bool ends_in_a_number(std::string_view input) {
    if (input.empty()) {
        return false; // a single empty part
    }
    // A final empty part (a trailing ".") is dropped; only the part before it matters then.
    std::string_view rest = input;
    if (rest.back() == '.') {
        rest.remove_suffix(1);
    }
    const std::size_t dot = rest.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) {
            if (c < '0' || c > '9') {
                all_digits = false;
                break;
            }
        }
        if (all_digits) {
            return true;
        }
    }
    return ipv4_number_parse(last).has_value();
}

Result<Ipv4Address> ipv4_parse(std::string_view input) {
    // Six slots: a seventh part means too many parts even after dropping a final empty one.
    std::string_view parts[6];
    bool overflow = false;
    std::size_t count = split_parts(input, parts, 6, &overflow);
    if (!overflow && parts[count - 1].empty() && count > 1) {
        --count; // a trailing "." is allowed
    }
    if (overflow || count > 4) {
        return fail(std::string(k_invalid_ipv4));
    }
    std::uint64_t numbers[4] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const auto number = ipv4_number_parse(parts[i]);
        if (!number) {
            return fail(std::string(k_invalid_ipv4));
        }
        numbers[i] = number->value;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return fail(std::string(k_invalid_ipv4));
        }
    }
    const std::uint64_t limit = 1ull << (8 * (5 - count));
    if (numbers[count - 1] >= limit) {
        return fail(std::string(k_invalid_ipv4));
    }
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<Ipv4Address>(ipv4);
}

std::string ipv4_serialize(Ipv4Address address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out.push_back('.');
        }
    }
    return out;
}

} // namespace sarvo::url::detail
