#pragma once

// Trimming UTF-8 text by the Unicode White_Space property (decoding: sarvo/base/utf8.hpp).

#include <string_view>

namespace sarvo {

// True for the code points of the Unicode White_Space property: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Inline: parsers ask
// it of every byte of a request line.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Removes White_Space code points at both ends (or one end); inner white space stays. Bytes
// that are not valid UTF-8 are never white space and are never cut in the middle.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

} // namespace sarvo
