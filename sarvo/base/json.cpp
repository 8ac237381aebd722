#include "sarvo/base/json.hpp"

#include "sarvo/base/utf8.hpp"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

namespace sarvo {
namespace {

constexpr std::string_view k_unserializable = "\"[unserializable]\"";

template <class J> bool depth_within(const J& value, std::size_t max_depth) {
    // Every array or object still to look into, with its depth.
    std::vector<std::pair<const J*, std::size_t>> pending;
    if (value.is_structured()) {
        pending.emplace_back(&value, 1);
    }
    while (!pending.empty()) {
        const auto [container, depth] = pending.back();
        pending.pop_back();
        if (depth > max_depth) {
            return false;
        }
        for (const J& member : *container) {
            if (member.is_structured()) {
                pending.emplace_back(&member, depth + 1);
            }
        }
    }
    return true;
}

// The escape of an ASCII byte that JSON does not allow as it is inside a string, or nothing.
// Control characters without a short form are written \u00XX in lower-case hex, as the
// library's own writer does.
bool append_escape(std::string& out, char c) {
    switch (c) {
    case '"':
        out += "\\\"";
        return true;
    case '\\':
        out += "\\\\";
        return true;
    case '\b':
        out += "\\b";
        return true;
    case '\f':
        out += "\\f";
        return true;
    case '\n':
        out += "\\n";
        return true;
    case '\r':
        out += "\\r";
        return true;
    case '\t':
        out += "\\t";
        return true;
    default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) {
        return false;
    }
    constexpr std::string_view k_hex = "0123456789abcdef";
    const std::array<char, 6> escaped{'\\', 'u', '0', '0', k_hex[byte >> 4], k_hex[byte & 0xF]};
    out.append(escaped.data(), escaped.size());
    return true;
}

// Appends `text` as a JSON string literal; false (with part of it appended) when it is not
// valid UTF-8. Runs of bytes that need no escape are copied at once.
bool append_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            const Utf8Sequence sequence = decode_utf8(text.substr(at));
            if (!sequence.well_formed) {
                return false;
            }
            at += sequence.length;
            continue;
        }
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) {
            ++at;
            continue;
        }
        out.append(text.data() + copied, at - copied);
        append_escape(out, c);
        copied = ++at;
    }
    out.append(text.data() + copied, text.size() - copied);
    out += '"';
    return true;
}

template <class Number> void append_integer(std::string& out, Number number) {
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    out.append(digits.data(), written.ptr);
}

// Appends `value` compactly; false (with part of it appended) when it cannot be written: a string
// that is not valid UTF-8, or arrays and objects nested deeper than k_max_written_json_depth.
// `depth` is the nesting of the arrays and objects around `value`; the recursion ends at the
// bound, so a deeper value never reaches the end of the stack.
template <class J> bool append_value(std::string& out, const J& value, std::size_t depth) {
    using Type = nlohmann::detail::value_t;
    switch (value.type()) {
    case Type::object: {
        if (depth >= k_max_written_json_depth) {
            return false;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (!append_string(out, key)) {
                return false;
            }
            out += ':';
            if (!append_value(out, member, depth + 1)) {
                return false;
            }
        }
        out += '}';
        return true;
    }
    case Type::array: {
        if (depth >= k_max_written_json_depth) {
            return false;
        }
        out += '[';
        bool first = true;
        for (const J& member : value.template get_ref<const typename J::array_t&>()) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (!append_value(out, member, depth + 1)) {
                return false;
            }
        }
        out += ']';
        return true;
    }
    case Type::string:
        return append_string(out, value.template get_ref<const typename J::string_t&>());
    case Type::boolean:
        out += value.template get<bool>() ? "true" : "false";
        return true;
    case Type::null:
        out += "null";
        return true;
    case Type::number_integer:
        append_integer(out, value.template get<typename J::number_integer_t>());
        return true;
    case Type::number_unsigned:
        append_integer(out, value.template get<typename J::number_unsigned_t>());
        return true;
    case Type::number_float:
    case Type::binary:
    case Type::discarded:
        // Rare in what the shell writes, and the library's text for them (shortest round-trip
        // digits, "null" for a value that is not finite) is the one to keep: written by it.
        // None of them holds a string, so this cannot throw for bad UTF-8.
        out += value.dump();
        return true;
    }
    return false;
}

template <class J> void append(std::string& out, const J& value) {
    const std::size_t start = out.size();
    if (!append_value(out, value, 0)) {
        // What was written of it goes; the value as a whole is unserializable.
        out.resize(start);
        out += k_unserializable;
    }
}

} // namespace

bool json_depth_within(const Json& value, std::size_t max_depth) {
    return depth_within(value, max_depth);
}

bool json_depth_within(const OrderedJson& value, std::size_t max_depth) {
    return depth_within(value, max_depth);
}

bool json_text_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i; // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

void append_compact(std::string& out, const Json& value) {
    append(out, value);
}

void append_compact(std::string& out, const OrderedJson& value) {
    append(out, value);
}

std::string write_compact(const Json& value) {
    std::string text;
    append(text, value);
    return text;
}

std::string write_compact(const OrderedJson& value) {
    std::string text;
    append(text, value);
    return text;
}

std::string json_string_literal(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    if (!append_string(literal, text)) {
        literal = k_unserializable;
    }
    return literal;
}

} // namespace sarvo
