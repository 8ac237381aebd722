#pragma once

// Glob patterns for window and web-view labels: "*" any run of characters, "?" any one
// character, "[...]" one character of a class ("[!...]" or "[^...]" negates, "a-z" ranges),
// "\" escapes the next character. Case-sensitive, matched against the whole label.
// Characters are UTF-8 code points; a byte of an ill-formed sequence is a character of its own
// that matches only itself.

#include "sarvo/base/result.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarvo {

class Glob {
public:
    // Fails on a malformed pattern (an unclosed class, a trailing "\").
    [[nodiscard]] static Result<Glob> parse(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& text() const { return m_pattern; }

private:
    Glob(std::string pattern, std::vector<char32_t> code_points, bool literal)
        : m_pattern(std::move(pattern)), m_code_points(std::move(code_points)), m_literal(literal) {
    }
    std::string m_pattern;
    std::vector<char32_t> m_code_points; // the pattern's characters (see glob.cpp)
    bool m_literal;                      // no wildcard, class or escape: a byte comparison
};

} // namespace sarvo
