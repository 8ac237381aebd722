#include "sarvo/base/unicode.hpp"

#include <cstdint>

namespace sarvo {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length; // 0 when the bytes at the position are not a valid sequence
};

// Decodes one UTF-8 sequence at the start of `text` by the well-formed byte table of Unicode
// (no overlong forms, no surrogates, nothing above U+10FFFF).
Decoded decode(std::string_view text) {
    if (text.empty()) {
        return {0, 0};
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t b0 = byte(0);
    if (b0 < 0x80) {
        return {b0, 1};
    }
    std::size_t length = 0;
    char32_t cp = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return {0, 0};
    }
    if (text.size() < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t b = byte(i);
        const std::uint8_t min = i == 1 ? lo : 0x80;
        const std::uint8_t max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            return {0, 0};
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, length};
}

bool is_continuation(char c) {
    return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const Decoded d = decode(text);
        if (d.length == 0) {
            return false;
        }
        text.remove_prefix(d.length);
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start_white_space(std::string_view text) {
    while (!text.empty()) {
        const Decoded d = decode(text);
        if (d.length == 0 || !is_white_space(d.code_point)) {
            break;
        }
        text.remove_prefix(d.length);
    }
    return text;
}

std::string_view trim_end_white_space(std::string_view text) {
    while (!text.empty()) {
        // Find where the last sequence would start: at most three continuation bytes back.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) {
            --start;
        }
        const Decoded d = decode(text.substr(start));
        if (d.length != text.size() - start || !is_white_space(d.code_point)) {
            break;
        }
        text.remove_suffix(d.length);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_end_white_space(trim_start_white_space(text));
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded d = decode(bytes);
        if (d.length != 0) {
            out.append(bytes.substr(0, d.length));
            bytes.remove_prefix(d.length);
            continue;
        }
        // Skip the maximal prefix of a valid sequence (the "maximal subpart" of Unicode's
        // replacement practice): the lead byte and the continuation bytes that still fit.
        std::size_t skip = 1;
        for (std::size_t n = 2; n <= 4 && n <= bytes.size(); ++n) {
            if (!is_continuation(bytes[n - 1])) {
                break;
            }
            // A prefix is a valid partial sequence when completing it could decode.
            std::string probe(bytes.substr(0, n));
            probe.append(4 - n, '\x80');
            const Decoded partial = decode(probe);
            if (partial.length < n) {
                break;
            }
            skip = n;
        }
        out.append("\xEF\xBF\xBD");
        bytes.remove_prefix(skip);
    }
    return out;
}

} // namespace sarvo
