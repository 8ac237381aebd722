/*
 * Substitutes values into a script text as the contents of JavaScript string literals.
 * fill_script_template finds whichever placeholder occurs first, copies the script text before it,
 * then appends the value as escaped by js_string_content. The escaping turns quotes, backslashes,
 * control characters and U+2028/U+2029 into escapes, so a value can neither end its literal nor
 * break a line.
 */
#include "sarvo/base/script_template.hpp"

#include <cstdio>

namespace sarvo {

namespace {

void append_unicode_escape(std::string& out, unsigned code_unit) {
    char buffer[7];
    // Seven bytes hold the backslash, the u, four hex digits and the terminator; the code units
    // passed here stay below 0x10000.
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code_unit);
    out += buffer;
}

} // namespace

std::string js_string_content(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t ahead) {
            return i + ahead < text.size() ? static_cast<unsigned char>(text[i + ahead]) : 0u;
        };
        switch (byte) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            append_unicode_escape(out, byte);
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            // U+0080..U+009F in UTF-8.
            append_unicode_escape(out, next(1));
            // For C2 80..9F the continuation byte equals the code point, and it is skipped.
            i += 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            append_unicode_escape(out, 0x2000 + (next(2) - 0x80));
            i += 2;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::string fill_script_template(std::string_view script,
                                 std::initializer_list<ScriptValue> values) {
    std::string out;
    out.reserve(script.size());
    std::size_t start = 0;
    for (;;) {
        // The placeholder that comes first from `start` on.
        std::size_t at = std::string_view::npos;
        const ScriptValue* found = nullptr;
        for (const ScriptValue& value : values) {
            // An empty placeholder would match at every position, so it is passed over.
            if (value.placeholder.empty()) {
                continue;
            }
            const std::size_t where = script.find(value.placeholder, start);
            // Only a strictly smaller position replaces the match, so at a tie the placeholder
            // listed first wins.
            if (where < at) {
                at = where;
                found = &value;
            }
        }
        if (found == nullptr) {
            break;
        }
        out.append(script, start, at - start);
        out += js_string_content(found->value);
        // Scanning resumes after the placeholder, so inserted values are never searched for
        // placeholders.
        start = at + found->placeholder.size();
    }
    out.append(script.substr(start));
    return out;
}

} // namespace sarvo
