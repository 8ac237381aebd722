#include "sarvo/base/glob.hpp"

#include <cstdint>
#include <vector>

namespace sarvo {
namespace {

// Splits UTF-8 into code points; a byte that does not start a valid sequence stands alone.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<std::uint8_t>(text[i]);
        std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
        if (i + length > text.size()) {
            length = 1;
        }
        char32_t cp = length == 1 ? b0 : (b0 & (0x7F >> length));
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<std::uint8_t>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                length = 1;
                cp = b0;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // Invalid bytes keep a value no valid code point has, so they only match themselves.
        out.push_back(length == 1 && b0 >= 0x80 ? 0x110000 + b0 : cp);
        i += length;
    }
    return out;
}

// Matches one class at `p` (just after "["); sets `next` to the index after "]".
bool class_matches(const std::vector<char32_t>& p, std::size_t at, char32_t c, std::size_t& next) {
    bool negate = false;
    if (at < p.size() && (p[at] == '!' || p[at] == '^')) {
        negate = true;
        ++at;
    }
    bool matched = false;
    bool first = true;
    while (at < p.size() && (p[at] != ']' || first)) {
        first = false;
        char32_t lo = p[at];
        if (lo == '\\' && at + 1 < p.size()) {
            lo = p[++at];
        }
        char32_t hi = lo;
        if (at + 2 < p.size() && p[at + 1] == '-' && p[at + 2] != ']') {
            hi = p[at + 2];
            if (hi == '\\' && at + 3 < p.size()) {
                hi = p[at + 3];
                ++at;
            }
            at += 2;
        }
        if (c >= lo && c <= hi) {
            matched = true;
        }
        ++at;
    }
    next = at + 1; // past "]"; parse() guarantees the class is closed
    return matched != negate;
}

bool match_from(const std::vector<char32_t>& p, std::size_t pi, const std::vector<char32_t>& t,
                std::size_t ti) {
    // Iterative matching with one backtrack point for the last "*": linear for the usual
    // patterns and never exponential.
    std::size_t star_p = std::string::npos;
    std::size_t star_t = 0;
    while (ti < t.size()) {
        if (pi < p.size()) {
            const char32_t pc = p[pi];
            if (pc == '*') {
                star_p = ++pi;
                star_t = ti;
                continue;
            }
            if (pc == '?') {
                ++pi;
                ++ti;
                continue;
            }
            if (pc == '[') {
                std::size_t next = 0;
                if (class_matches(p, pi + 1, t[ti], next)) {
                    pi = next;
                    ++ti;
                    continue;
                }
            } else {
                char32_t literal = pc;
                std::size_t width = 1;
                if (pc == '\\' && pi + 1 < p.size()) {
                    literal = p[pi + 1];
                    width = 2;
                }
                if (literal == t[ti]) {
                    pi += width;
                    ++ti;
                    continue;
                }
            }
        }
        if (star_p == std::string::npos) {
            return false;
        }
        pi = star_p;
        ti = ++star_t;
    }
    while (pi < p.size() && p[pi] == '*') {
        ++pi;
    }
    return pi == p.size();
}

} // namespace

Result<Glob> Glob::parse(std::string_view pattern) {
    const std::vector<char32_t> p = code_points(pattern);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\') {
            if (i + 1 == p.size()) {
                return fail("invalid glob pattern `" + std::string(pattern) +
                            "`: it ends with an escape");
            }
            ++i;
        } else if (p[i] == '[') {
            std::size_t j = i + 1;
            if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
                ++j;
            }
            if (j < p.size() && p[j] == ']') {
                ++j; // a "]" first in a class is a literal
            }
            while (j < p.size() && p[j] != ']') {
                j += p[j] == '\\' ? 2 : 1;
            }
            if (j >= p.size()) {
                return fail("invalid glob pattern `" + std::string(pattern) +
                            "`: a character class is not closed");
            }
            i = j;
        }
    }
    return Glob(std::string(pattern), p);
}

bool Glob::matches(std::string_view text) const {
    return match_from(m_code_points, 0, code_points(text), 0);
}

} // namespace sarvo
