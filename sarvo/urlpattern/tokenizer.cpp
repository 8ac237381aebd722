// URL Pattern Standard: tokenizing.

#include "detail.hpp"
#include "sarvo/base/utf8.hpp"

#include <unicode/uchar.h>

namespace sarvo::urlpattern::detail {

namespace {

// Zero-width non-joiner and joiner, which are allowed after the first code point of a name.
constexpr char32_t k_zwnj = 0x200C;
constexpr char32_t k_zwj = 0x200D;

// The input as code points, with the byte offset of each (and of the end).
struct Decoded {
    // Has one entry fewer than offsets: offsets[i] is the byte start of code point i and the last
    // entry is the text size, so add_token can slice bytes from any code point range.
    std::u32string code_points;
    std::vector<std::size_t> offsets;
};

// Decodes the input (the caller has checked that it is well-formed UTF-8).
Decoded decode(std::string_view text) {
    Decoded out;
    // The byte count is an upper bound on the code point count.
    out.code_points.reserve(text.size());
    out.offsets.reserve(text.size() + 1);
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Sequence sequence = decode_utf8(text.substr(i));
        out.code_points.push_back(sequence.code_point);
        out.offsets.push_back(i);
        i += sequence.length;
    }
    out.offsets.push_back(text.size());
    return out;
}

// The tokenizer's state; positions count code points, as in the standard.
class Tokenizer {
public:
    // The whole input is decoded up front; every later position is an index into m_decoded.
    Tokenizer(std::string_view input, TokenizePolicy policy)
        : m_input(input), m_decoded(decode(input)), m_policy(policy) {}

    Result<std::vector<Token>> run();

private:
    std::size_t length() const { return m_decoded.code_points.size(); }

    // There is no bounds check; each caller makes sure the index is below length() first.
    void get_next_code_point() {
        m_code_point = m_decoded.code_points[m_next_index];
        ++m_next_index;
    }
    void seek_and_get_next_code_point(std::size_t index) {
        m_next_index = index;
        get_next_code_point();
    }

    // A token's position is the byte offset of m_index, where its construct began, and its value
    // is the byte slice for the given code point range; m_index then moves to next_position.
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                   std::size_t value_length) {
        const std::size_t begin = m_decoded.offsets[value_position];
        const std::size_t end = m_decoded.offsets[value_position + value_length];
        m_tokens.push_back(Token{type, m_decoded.offsets[m_index],
                                 std::string(m_input.substr(begin, end - begin))});
        m_index = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position,
                                       std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }

    // Strict: the whole tokenize fails. Lenient: the text becomes an invalid-char token.
    Status process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
        // The message quotes the input from the start of the failing construct to the end.
        if (m_policy == TokenizePolicy::strict) {
            return fail("invalid URL pattern: unexpected \"" +
                        std::string(m_input.substr(m_decoded.offsets[m_index])) + "\"");
        }
        add_token_with_default_length(TokenType::invalid_char, next_position, value_position);
        return {};
    }

    Status tokenize_name();
    Status tokenize_regexp();

    std::string_view m_input;
    Decoded m_decoded;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
};

// Reads name code points after the ":"; the first must meet the stricter start rule. A ":" with no
// valid name is an error, and the token's value does not include the ":".
Status Tokenizer::tokenize_name() {
    std::size_t name_position = m_next_index;
    const std::size_t name_start = name_position;
    while (name_position < length()) {
        seek_and_get_next_code_point(name_position);
        if (!is_valid_name_code_point(m_code_point, name_position == name_start)) {
            break;
        }
        name_position = m_next_index;
    }
    if (name_position <= name_start) {
        return process_tokenizing_error(name_start, m_index);
    }
    add_token_with_default_length(TokenType::name, name_position, name_start);
    return {};
}

// Scans to the matching ")". It rejects non-ASCII, a leading "?", a trailing backslash, a nested
// "(" not followed by "?", an unclosed group and an empty "()". The value excludes both outer
// parentheses: for "(a)", regexp_start is 1 and the position ends at 3, so the length is 3-1-1=1,
// giving "a".
Status Tokenizer::tokenize_regexp() {
    std::size_t depth = 1;
    std::size_t regexp_position = m_next_index;
    const std::size_t regexp_start = regexp_position;
    bool error = false;
    while (regexp_position < length()) {
        seek_and_get_next_code_point(regexp_position);
        if (m_code_point > 0x7F || (regexp_position == regexp_start && m_code_point == '?')) {
            error = true;
            break;
        }
        if (m_code_point == '\\') {
            // A backslash as the last code point has nothing to escape.
            if (regexp_position == length() - 1) {
                error = true;
                break;
            }
            get_next_code_point();
            if (m_code_point > 0x7F) {
                error = true;
                break;
            }
            regexp_position = m_next_index;
            continue;
        }
        if (m_code_point == ')') {
            --depth;
            if (depth == 0) {
                regexp_position = m_next_index;
                break;
            }
        } else if (m_code_point == '(') {
            ++depth;
            // A "(" as the last code point cannot be followed by the required "?".
            if (regexp_position == length() - 1) {
                error = true;
                break;
            }
            const std::size_t temporary_position = m_next_index;
            get_next_code_point();
            if (m_code_point != '?') {
                error = true;
                break;
            }
            // Steps back so the "?" is scanned again as an ordinary code point on the next pass.
            m_next_index = temporary_position;
        }
        regexp_position = m_next_index;
    }
    if (error || depth != 0 || regexp_position - regexp_start - 1 == 0) {
        return process_tokenizing_error(regexp_start, m_index);
    }
    add_token(TokenType::regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return {};
}

// One pass per construct: m_index marks its first code point, and each branch moves m_index past
// it through add_token.
Result<std::vector<Token>> Tokenizer::run() {
    while (m_index < length()) {
        seek_and_get_next_code_point(m_index);
        Status status;
        switch (m_code_point) {
        case '*':
            add_token_with_default_position_and_length(TokenType::asterisk);
            break;
        case '+':
        case '?':
            add_token_with_default_position_and_length(TokenType::other_modifier);
            break;
        case '\\':
            // Under the lenient policy, a lone trailing backslash becomes an invalid_char token
            // holding just the backslash.
            if (m_index == length() - 1) {
                status = process_tokenizing_error(m_next_index, m_index);
                break;
            } else {
                const std::size_t escaped_index = m_next_index;
                get_next_code_point();
                // The token's value is only the escaped code point, without its backslash.
                add_token_with_default_length(TokenType::escaped_char, m_next_index, escaped_index);
            }
            break;
        case '{':
            add_token_with_default_position_and_length(TokenType::open);
            break;
        case '}':
            add_token_with_default_position_and_length(TokenType::close);
            break;
        case ':':
            status = tokenize_name();
            break;
        case '(':
            status = tokenize_regexp();
            break;
        default:
            add_token_with_default_position_and_length(TokenType::character);
            break;
        }
        if (!status) {
            return fail(std::move(status.error()));
        }
    }
    // Always ends the list with an empty end token; the parser's try_consume depends on this to
    // stay in bounds.
    add_token_with_default_length(TokenType::end, m_index, m_index);
    return std::move(m_tokens);
}

} // namespace

// Decides with ICU's ID_Start and ID_Continue properties for any code point other than the
// explicit cases.
bool is_valid_name_code_point(char32_t code_point, bool first) {
    // ECMAScript: IdentifierStart is ID_Start, "$" and "_"; IdentifierPart is ID_Continue,
    // "$", ZWNJ and ZWJ.
    if (code_point == '$') {
        return true;
    }
    const auto c = static_cast<UChar32>(code_point);
    if (first) {
        return code_point == '_' || u_hasBinaryProperty(c, UCHAR_ID_START);
    }
    return code_point == k_zwnj || code_point == k_zwj || u_hasBinaryProperty(c, UCHAR_ID_CONTINUE);
}

// Each call builds a new Tokenizer, so no state carries over between calls.
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

} // namespace sarvo::urlpattern::detail
