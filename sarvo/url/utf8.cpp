// Encoding Standard: the UTF-8 decoder, as the URL parser and the
// application/x-www-form-urlencoded parser need it. The URL Standard works on scalar values; we
// keep text as UTF-8 bytes and make sure those bytes are well-formed before anything else looks
// at them.

#include "sarvo/url/detail.hpp"

#include <cstring>

namespace sarvo::url::detail {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD"; // U+FFFD

// Length of the well-formed sequence starting at bytes[i], or 0 when the bytes there are
// ill-formed. On 0, `*bad` receives how many bytes form the maximal ill-formed subsequence
// (the bytes the Encoding Standard's decoder consumes before it emits one U+FFFD).
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t* bad) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b0 < 0x80) {
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        if (b0 == 0xE0) {
            lower = 0xA0;
        } else if (b0 == 0xED) {
            upper = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        if (b0 == 0xF0) {
            lower = 0x90;
        } else if (b0 == 0xF4) {
            upper = 0x8F; // nothing above U+10FFFF
        }
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (i + k >= bytes.size()) {
            *bad = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if (b < lower || b > upper) {
            // The offending byte is not consumed: it starts the next sequence.
            *bad = k;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Most URLs are ASCII: skip eight ASCII bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) {
                break;
            }
            i += 8;
        }
        if (i >= n) {
            break;
        }
        std::size_t bad = 0;
        const std::size_t len = sequence_length(bytes, i, &bad);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string utf8_replace_invalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t len = sequence_length(bytes, i, &bad);
        if (len == 0) {
            out += k_replacement;
            i += bad;
        } else {
            out.append(bytes.data() + i, len);
            i += len;
        }
    }
    return out;
}

} // namespace sarvo::url::detail
