#include "sarvo/base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace sarvo {

namespace {

constexpr std::string_view k_replacement_utf8 = "\xEF\xBF\xBD";

// The length of the run of ASCII bytes at the front of `text`, eight bytes at a time where it
// can: most texts the shell reads (URLs, labels, command names) are ASCII.
std::size_t ascii_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i + 8 <= text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & 0x8080'8080'8080'8080ull) != 0) {
            break;
        }
        i += 8;
    }
    while (i < text.size() && static_cast<std::uint8_t>(text[i]) < 0x80) {
        ++i;
    }
    return i;
}

} // namespace

Utf8Sequence decode_utf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const auto b0 = static_cast<std::uint8_t>(text[0]);
    if (b0 < 0x80) {
        return {b0, 1, true};
    }
    // The lead byte fixes the length and the range of the second byte; later bytes are plain
    // continuation bytes (0x80..0xBF).
    std::size_t length = 0;
    char32_t code_point = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code_point = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code_point = b0 & 0x0F;
        if (b0 == 0xE0) {
            lower = 0xA0; // no overlong forms
        } else if (b0 == 0xED) {
            upper = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code_point = b0 & 0x07;
        if (b0 == 0xF0) {
            lower = 0x90; // no overlong forms
        } else if (b0 == 0xF4) {
            upper = 0x8F; // nothing above U+10FFFF
        }
    } else {
        // A continuation byte, C0, C1 (overlong lead bytes) or F5..FF: never part of a sequence.
        return {k_replacement_character, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) {
            return {k_replacement_character, i, false};
        }
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < lower || b > upper) {
            // The byte that does not fit is not consumed: it may start the next sequence.
            return {k_replacement_character, i, false};
        }
        code_point = (code_point << 6) | (b & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    return {code_point, length, true};
}

bool is_valid_utf8(std::string_view text) {
    for (;;) {
        text.remove_prefix(ascii_prefix(text));
        if (text.empty()) {
            return true;
        }
        const Utf8Sequence sequence = decode_utf8(text);
        if (!sequence.well_formed) {
            return false;
        }
        text.remove_prefix(sequence.length);
    }
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const std::size_t ascii = ascii_prefix(text);
        out.append(text.substr(0, ascii));
        text.remove_prefix(ascii);
        if (text.empty()) {
            return out;
        }
        const Utf8Sequence sequence = decode_utf8(text);
        out.append(sequence.well_formed ? text.substr(0, sequence.length) : k_replacement_utf8);
        text.remove_prefix(sequence.length);
    }
}

} // namespace sarvo
