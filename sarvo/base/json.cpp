#include "sarvo/base/json.hpp"

#include "sarvo/base/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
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

// Bytes that go into a JSON string as they are: printable ASCII but the quote and the backslash.
// Bytes from 0x80 up belong to UTF-8 sequences, which are checked and then copied. A table, as
// every byte of every string is looked up.
constexpr std::array<bool, 256> k_plain_ascii = [] {
    std::array<bool, 256> plain{};
    for (std::size_t byte = 0x20; byte < 0x80; ++byte) {
        plain[byte] = byte != '"' && byte != '\\';
    }
    return plain;
}();

bool is_plain_ascii(unsigned char byte) {
    return k_plain_ascii[byte];
}

// Copies bytes from `from` towards `end` into `to` while they go into a JSON string as they
// are; gives how many it copied. Plain pointers in locals, so that the compiler need not reload
// them after every byte stored (a char store may alias anything).
std::size_t copy_plain(const char* from, const char* end, char* to) {
    const char* at = from;
    while (at != end && is_plain_ascii(static_cast<unsigned char>(*at))) {
        *to++ = *at++;
    }
    return static_cast<std::size_t>(at - from);
}

// How many bytes at the start of `text` go into a JSON string as they are.
std::size_t count_plain(std::string_view text) {
    std::size_t at = 0;
    while (at != text.size() && is_plain_ascii(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    return at;
}

// Writes `text` in quotes at `to`, which has `room` bytes, when it fits and every byte of it goes
// in as it is; gives the bytes written, or 0 when the full writer is needed (what was stored at
// `to` then is not part of the text).
std::size_t quote_plain(char* to, std::size_t room, std::string_view text) {
    if (text.size() + 2 > room) {
        return 0;
    }
    *to = '"';
    if (copy_plain(text.data(), text.data() + text.size(), to + 1) != text.size()) {
        return 0;
    }
    to[text.size() + 1] = '"';
    return text.size() + 2;
}

// Collects the text of one value in a buffer on the stack and hands it to the output string in
// large pieces, so that a token costs a few instructions instead of a call into the string.
class BufferedOut {
public:
    explicit BufferedOut(std::string& out) : m_out(out), m_start(out.size()) {}
    BufferedOut(const BufferedOut&) = delete;
    BufferedOut& operator=(const BufferedOut&) = delete;
    ~BufferedOut() = default;

    void put(char c) {
        if (m_used == m_buffer.size()) {
            flush();
        }
        m_buffer[m_used++] = c;
    }
    void put(std::string_view text) {
        if (text.size() > m_buffer.size() - m_used) {
            flush();
            if (text.size() > m_buffer.size()) {
                m_out.append(text);
                return;
            }
        }
        text.copy(m_buffer.data() + m_used, text.size());
        m_used += text.size();
    }
    // Puts `text` in quotes when every byte of it goes in as it is and the buffer has room;
    // false, with nothing put, otherwise.
    bool put_plain_quoted(std::string_view text) {
        const std::size_t written =
            quote_plain(m_buffer.data() + m_used, m_buffer.size() - m_used, text);
        m_used += written;
        return written != 0;
    }
    // Copies the bytes at the start of `text` that go into a JSON string as they are, checking
    // and copying each in one pass; gives how many there were.
    std::size_t put_plain(std::string_view text) {
        std::size_t at = 0;
        while (at < text.size()) {
            if (m_used == m_buffer.size()) {
                flush();
            }
            const std::size_t end = std::min(text.size(), at + m_buffer.size() - m_used);
            const std::size_t copied =
                copy_plain(text.data() + at, text.data() + end, m_buffer.data() + m_used);
            m_used += copied;
            at += copied;
            if (at < end) {
                break;
            }
        }
        return at;
    }

    // Everything put so far, added to the output.
    void finish() { flush(); }
    // Everything put so far thrown away; the output is as it was before.
    void discard() {
        m_used = 0;
        m_out.resize(m_start);
    }

private:
    void flush() {
        m_out.append(m_buffer.data(), m_used);
        m_used = 0;
    }

    std::string& m_out;
    std::size_t m_start;
    std::array<char, 512> m_buffer;
    std::size_t m_used = 0;
};

// Writes into a room of fixed size, for a caller that builds a text on its stack. A piece that
// does not fit marks the text as cut short, and nothing is put after it.
class RoomOut {
public:
    explicit RoomOut(std::span<char> room) : m_at(room.data()), m_end(room.data() + room.size()) {}

    void put(char c) {
        if (m_at == m_end) {
            m_at = nullptr;
            m_end = nullptr;
            return;
        }
        *m_at++ = c;
    }
    void put(std::string_view text) {
        if (text.size() > static_cast<std::size_t>(m_end - m_at)) {
            m_at = nullptr;
            m_end = nullptr;
            return;
        }
        m_at += text.copy(m_at, text.size());
    }
    // As BufferedOut::put_plain_quoted.
    bool put_plain_quoted(std::string_view text) {
        const std::size_t written = quote_plain(m_at, static_cast<std::size_t>(m_end - m_at), text);
        m_at += written;
        return written != 0;
    }
    // As BufferedOut::put_plain. A room too small cuts the text short; the plain bytes after
    // it are still counted, so that the caller goes on to check the rest of the string: a byte
    // that is not UTF-8 further on makes the value the marker, which may well fit.
    std::size_t put_plain(std::string_view text) {
        const std::size_t end = std::min(text.size(), static_cast<std::size_t>(m_end - m_at));
        const std::size_t at = copy_plain(text.data(), text.data() + end, m_at);
        m_at += at;
        if (at == end && end < text.size()) {
            m_at = nullptr;
            m_end = nullptr;
            return at + count_plain(text.substr(at));
        }
        return at;
    }

    // Where the text ends, or null when it was cut short.
    char* end() const { return m_at; }

private:
    char* m_at;
    char* m_end;
};

// The escape of an ASCII byte that JSON does not allow as it is inside a string: the short
// forms, else \u00XX in lower-case hex, as the library's own writer does.
template <class Out> void put_escape(Out& out, unsigned char byte) {
    switch (byte) {
    case '"':
        out.put("\\\"");
        return;
    case '\\':
        out.put("\\\\");
        return;
    case '\b':
        out.put("\\b");
        return;
    case '\f':
        out.put("\\f");
        return;
    case '\n':
        out.put("\\n");
        return;
    case '\r':
        out.put("\\r");
        return;
    case '\t':
        out.put("\\t");
        return;
    default:
        break;
    }
    constexpr std::string_view k_hex = "0123456789abcdef";
    const std::array<char, 6> escaped{'\\', 'u', '0', '0', k_hex[byte >> 4], k_hex[byte & 0xF]};
    out.put(std::string_view(escaped.data(), escaped.size()));
}

// Puts `text` as a JSON string literal; false when it is not valid UTF-8. Runs of bytes that
// need no escape are checked and copied in one pass; a UTF-8 sequence is checked, then copied.
template <class Out> [[gnu::noinline]] bool put_any_string(Out& out, std::string_view text) {
    out.put('"');
    std::size_t at = 0;
    while (at < text.size()) {
        at += out.put_plain(text.substr(at));
        if (at == text.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            const Utf8Sequence sequence = decode_utf8(text.substr(at));
            if (!sequence.well_formed) {
                return false;
            }
            out.put(text.substr(at, sequence.length));
            at += sequence.length;
        } else {
            put_escape(out, byte);
            ++at;
        }
    }
    out.put('"');
    return true;
}

// The same; most strings the shell writes are short and plain, and go in with one check of the
// room and one pass over their bytes.
template <class Out> bool put_string(Out& out, std::string_view text) {
    return out.put_plain_quoted(text) || put_any_string(out, text);
}

template <class Out, class Number> void put_integer(Out& out, Number number) {
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    out.put(std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data())));
}

// Puts `value` compactly; false when it cannot be written: a string that is not valid UTF-8,
// or arrays and objects nested deeper than k_max_written_json_depth. `depth` is the nesting of
// the arrays and objects around `value`; the recursion ends at the bound, so a deeper value
// never reaches the end of the stack.
template <class Out, class J> bool put_value(Out& out, const J& value, std::size_t depth) {
    using Type = typename J::value_t;
    switch (value.type()) {
    case Type::object: {
        if (depth >= k_max_written_json_depth) {
            return false;
        }
        out.put('{');
        bool first = true;
        for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
            if (!first) {
                out.put(',');
            }
            first = false;
            if (!put_string(out, key)) {
                return false;
            }
            out.put(':');
            // A string member is written here: the usual meta is all strings.
            if (member.is_string()
                    ? !put_string(out, member.template get_ref<const typename J::string_t&>())
                    : !put_value(out, member, depth + 1)) {
                return false;
            }
        }
        out.put('}');
        return true;
    }
    case Type::array: {
        if (depth >= k_max_written_json_depth) {
            return false;
        }
        out.put('[');
        bool first = true;
        for (const J& member : value.template get_ref<const typename J::array_t&>()) {
            if (!first) {
                out.put(',');
            }
            first = false;
            if (!put_value(out, member, depth + 1)) {
                return false;
            }
        }
        out.put(']');
        return true;
    }
    case Type::string:
        return put_string(out, value.template get_ref<const typename J::string_t&>());
    case Type::boolean:
        out.put(value.template get<bool>() ? std::string_view("true") : std::string_view("false"));
        return true;
    case Type::null:
        out.put("null");
        return true;
    case Type::number_integer:
        put_integer(out, value.template get<typename J::number_integer_t>());
        return true;
    case Type::number_unsigned:
        put_integer(out, value.template get<typename J::number_unsigned_t>());
        return true;
    case Type::number_float:
    case Type::binary:
    case Type::discarded:
        // Rare in what the shell writes, and written by the library itself, so that the text
        // stays its text: "null" for a number that is not finite, "1.0" for a whole one, and
        // digits that read back exactly but are not always the shortest such digits
        // (0.0029104717 comes out as 0.0029104716999999998), which std::to_chars would change
        // for about one double in a thousand. None of them holds a string, so this cannot
        // throw for bad UTF-8.
        out.put(value.dump());
        return true;
    }
    return false;
}

template <class J> void append(std::string& out, const J& value) {
    BufferedOut buffered(out);
    if (put_value(buffered, value, 0)) {
        buffered.finish();
    } else {
        // What was written of it goes; the value as a whole is unserializable.
        buffered.discard();
        out += k_unserializable;
    }
}

template <class J> std::optional<std::size_t> put_into(std::span<char> room, const J& value) {
    RoomOut out(room);
    if (!put_value(out, value, 0)) {
        out = RoomOut(room);
        out.put(k_unserializable);
    }
    if (out.end() == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(out.end() - room.data());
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

std::optional<std::size_t> write_compact_into(std::span<char> room, const Json& value) {
    return put_into(room, value);
}

std::optional<std::size_t> write_compact_into(std::span<char> room, const OrderedJson& value) {
    return put_into(room, value);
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
    BufferedOut buffered(literal);
    if (put_string(buffered, text)) {
        buffered.finish();
    } else {
        buffered.discard();
        literal = k_unserializable;
    }
    return literal;
}

} // namespace sarvo
