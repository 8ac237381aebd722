#pragma once

// Trimming UTF-8 text by the Unicode White_Space property (decoding: sarvo/base/utf8.hpp).

#include <string_view>

namespace sarvo {

// True for the code points of the Unicode White_Space property: U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t code_point);

// Removes White_Space code points at both ends (or one end); inner white space stays. Bytes
// that are not valid UTF-8 are never white space and are never cut in the middle.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

} // namespace sarvo
