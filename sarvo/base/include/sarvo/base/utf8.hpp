#pragma once

// The shell's one UTF-8 decoder. It follows the well-formed byte table of Unicode (no overlong
// forms, no surrogates, nothing above U+10FFFF); where text must be repaired, every maximal
// subpart of an ill-formed sequence becomes one U+FFFD, the replacement practice that Unicode
// recommends and the Encoding Standard's UTF-8 decoder follows.

#include <cstddef>
#include <string>
#include <string_view>

namespace sarvo {

inline constexpr char32_t k_replacement_character = 0xFFFD;

// One sequence read from the front of a text.
struct Utf8Sequence {
    // The decoded code point, or U+FFFD for an ill-formed sequence.
    char32_t code_point = k_replacement_character;
    // Bytes read: the whole well-formed sequence, or the maximal subpart of an ill-formed one
    // (the lead byte and the continuation bytes that could still have completed it). At least 1
    // for a non-empty text, 0 for an empty one.
    std::size_t length = 0;
    bool well_formed = false;
};

// Reads the sequence at the front of `text`.
[[nodiscard]] Utf8Sequence decode_utf8(std::string_view text);

// Whether `text` is well-formed UTF-8 throughout.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `text` with every maximal subpart of an ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

} // namespace sarvo
