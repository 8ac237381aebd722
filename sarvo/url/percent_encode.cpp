// URL Standard: percent-encoded bytes, the percent-encode sets, percent-encoding and
// percent-decoding.

#include "detail.hpp"

#include <array>

namespace sarvo::url::detail {

namespace {

constexpr std::uint8_t bit(EncodeSet set) {
    return std::uint8_t(1u << static_cast<unsigned>(set));
}

// One byte of flags per input byte: bit N set means "in EncodeSet N". Each set is built on the
// one it extends, as the standard defines them.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    auto add = [&table](EncodeSet set, std::string_view chars) {
        for (char c : chars) {
            table[static_cast<unsigned char>(c)] |= bit(set);
        }
    };
    auto extend = [&table](EncodeSet set, EncodeSet base) {
        for (auto& flags : table) {
            if ((flags & bit(base)) != 0) {
                flags |= bit(set);
            }
        }
    };
    // C0 controls and everything above U+007E (so every byte of a multi-byte sequence).
    for (unsigned b = 0; b < 256; ++b) {
        if (b < 0x20 || b > 0x7E) {
            table[b] |= bit(EncodeSet::c0_control);
        }
    }
    extend(EncodeSet::fragment, EncodeSet::c0_control);
    add(EncodeSet::fragment, " \"<>`");
    extend(EncodeSet::query, EncodeSet::c0_control);
    add(EncodeSet::query, " \"#<>");
    extend(EncodeSet::special_query, EncodeSet::query);
    add(EncodeSet::special_query, "'");
    extend(EncodeSet::path, EncodeSet::query);
    add(EncodeSet::path, "?^`{}");
    extend(EncodeSet::userinfo, EncodeSet::path);
    add(EncodeSet::userinfo, "/:;=@[\\]|");
    extend(EncodeSet::component, EncodeSet::userinfo);
    add(EncodeSet::component, "$%&+,");
    extend(EncodeSet::form_urlencoded, EncodeSet::component);
    add(EncodeSet::form_urlencoded, "!'()~");
    return table;
}

constexpr std::array<std::uint8_t, 256> k_table = make_table();

constexpr char k_upper_hex[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (k_table[byte] & bit(set)) != 0;
}

bool is_ascii_hex_digit(unsigned char c) {
    return hex_value(c) >= 0;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    const std::uint8_t mask = bit(set);
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((k_table[b] & mask) == 0) {
            continue;
        }
        // Copy the run of bytes that stay as they are in one go.
        out.append(bytes.data() + run_start, i - run_start);
        const char escaped[3] = {'%', k_upper_hex[b >> 4], k_upper_hex[b & 0xF]};
        out.append(escaped, 3);
        run_start = i + 1;
    }
    out.append(bytes.data() + run_start, bytes.size() - run_start);
}

std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == '%' && i + 2 < bytes.size()) {
            const int high = hex_value(static_cast<unsigned char>(bytes[i + 1]));
            const int low = hex_value(static_cast<unsigned char>(bytes[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(b));
    }
    return out;
}

} // namespace sarvo::url::detail
