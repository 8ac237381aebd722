#include "sarvo/base/glob.hpp"

#include "sarvo/base/utf8.hpp"

#include <cstdint>
#include <vector>

namespace sarvo {
namespace {

// One character of a label or pattern: a code point, or one byte of an ill-formed sequence.
// Such a byte gets a value above every code point, so that it matches only itself: "m\xC1\xA1in"
// (an overlong "a") is not "main".
struct Unit {
    char32_t value;
    std::size_t length;
};

Unit unit_at(std::string_view text, std::size_t at) {
    const auto b0 = static_cast<std::uint8_t>(text[at]);
    if (b0 < 0x80) {
        return {b0, 1};
    }
    const Utf8Sequence sequence = decode_utf8(text.substr(at));
    if (sequence.well_formed) {
        return {sequence.code_point, sequence.length};
    }
    return {static_cast<char32_t>(0x110000 + b0), 1};
}

std::vector<char32_t> units(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Unit unit = unit_at(text, at);
        out.push_back(unit.value);
        at += unit.length;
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

// Matches the pattern's units against the text, which is decoded as it is read (no copy).
bool match_from(const std::vector<char32_t>& p, std::string_view t) {
    // Iterative matching with one backtrack point for the last "*": linear for the usual
    // patterns and never exponential.
    std::size_t pi = 0;
    std::size_t ti = 0; // a byte offset into the text
    std::size_t star_p = std::string::npos;
    std::size_t star_t = 0;
    while (ti < t.size()) {
        const Unit unit = unit_at(t, ti);
        if (pi < p.size()) {
            const char32_t pc = p[pi];
            if (pc == '*') {
                star_p = ++pi;
                star_t = ti;
                continue;
            }
            if (pc == '?') {
                ++pi;
                ti += unit.length;
                continue;
            }
            if (pc == '[') {
                std::size_t next = 0;
                if (class_matches(p, pi + 1, unit.value, next)) {
                    pi = next;
                    ti += unit.length;
                    continue;
                }
            } else {
                char32_t literal = pc;
                std::size_t width = 1;
                if (pc == '\\' && pi + 1 < p.size()) {
                    literal = p[pi + 1];
                    width = 2;
                }
                if (literal == unit.value) {
                    pi += width;
                    ti += unit.length;
                    continue;
                }
            }
        }
        if (star_p == std::string::npos) {
            return false;
        }
        pi = star_p;
        star_t += unit_at(t, star_t).length;
        ti = star_t;
    }
    while (pi < p.size() && p[pi] == '*') {
        ++pi;
    }
    return pi == p.size();
}

} // namespace

Result<Glob> Glob::parse(std::string_view pattern) {
    const std::vector<char32_t> p = units(pattern);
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
                j += p[j] == '\\' ? 2U : 1U;
            }
            if (j >= p.size()) {
                return fail("invalid glob pattern `" + std::string(pattern) +
                            "`: a character class is not closed");
            }
            i = j;
        }
    }
    // A pattern without "*", "?", "[" or "\" matches exactly its own bytes: equal units are
    // equal bytes, since every unit stands for one fixed byte sequence.
    const bool literal = pattern.find_first_of("*?[\\") == std::string_view::npos;
    return Glob(std::string(pattern), p, literal);
}

bool Glob::matches(std::string_view text) const {
    if (m_literal) {
        return text == m_pattern;
    }
    return match_from(m_code_points, text);
}

} // namespace sarvo
