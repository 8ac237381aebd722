#include "sarvo/base/unicode.hpp"

#include "sarvo/base/utf8.hpp"

namespace sarvo {
namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string_view trim_start_white_space(std::string_view text) {
    while (!text.empty()) {
        const Utf8Sequence sequence = decode_utf8(text);
        if (!sequence.well_formed || !is_white_space(sequence.code_point)) {
            break;
        }
        text.remove_prefix(sequence.length);
    }
    return text;
}

std::string_view trim_end_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto last = static_cast<unsigned char>(text.back());
        if (last < 0x80) {
            // An ASCII byte is a whole sequence of its own: no need to look further back.
            if (!is_white_space(last)) {
                break;
            }
            text.remove_suffix(1);
            continue;
        }
        // Find where the last sequence would start: at most three continuation bytes back.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) {
            --start;
        }
        const Utf8Sequence sequence = decode_utf8(text.substr(start));
        if (!sequence.well_formed || sequence.length != text.size() - start ||
            !is_white_space(sequence.code_point)) {
            break;
        }
        text.remove_suffix(sequence.length);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_end_white_space(trim_start_white_space(text));
}

} // namespace sarvo
