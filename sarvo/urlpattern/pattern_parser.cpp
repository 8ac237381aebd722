// URL Pattern Standard: parsing pattern strings into part lists, and generating the normalized
// pattern string back from a part list.

#include "detail.hpp"
#include "sarvo/base/utf8.hpp"

namespace sarvo::urlpattern::detail {

namespace {

// The regexp that both "*" and "(.*)" stand for; add_part compares a part's regexp against it to
// classify the part as full_wildcard and then drops the regexp text.
constexpr std::string_view k_full_wildcard_regexp = ".*";

// Puts a backslash before each ASCII regexp syntax character, one byte at a time; every other
// byte, including those of multi-byte UTF-8 sequences, is copied unchanged, so "a.b/" gives
// "a\.b\/".
std::string escape_regexp_string(std::string_view input) {
    std::string result;
    for (const char c : input) {
        switch (c) {
        case '.':
        case '+':
        case '*':
        case '?':
        case '^':
        case '$':
        case '{':
        case '}':
        case '(':
        case ')':
        case '[':
        case ']':
        case '|':
        case '/':
        case '\\':
            result.push_back('\\');
            break;
        default:
            break;
        }
        result.push_back(c);
    }
    return result;
}

// URL Pattern Standard: generate a segment wildcard regexp.
std::string segment_wildcard_regexp(const Options& options) {
    // With delimiter '/' the result is "[^\/]+?"; with a '\0' delimiter nothing is inserted and
    // the result is "[^]+?".
    std::string result = "[^";
    if (options.delimiter != '\0') {
        result += escape_regexp_string(std::string_view(&options.delimiter, 1));
    }
    result += "]+?";
    return result;
}

// Modifier::none gives the empty text, so generate_pattern_string can append the result for every
// part without a check.
std::string_view modifier_to_string(Modifier modifier) {
    switch (modifier) {
    case Modifier::zero_or_more:
        return "*";
    case Modifier::optional:
        return "?";
    case Modifier::one_or_more:
        return "+";
    case Modifier::none:
        break;
    }
    return "";
}

// The first code point of a UTF-8 text (the text is non-empty and well-formed).
char32_t first_code_point(std::string_view text) {
    return decode_utf8(text).code_point;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Walks the token list once, front to back. Character and escaped tokens collect in
// m_pending_fixed_value until a group, name, regexp, wildcard or the end flushes them as one
// fixed_text part. Each syntax met (modifier, regexp, named group, group) is recorded in the
// caller's SyntaxSeen.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, const EncodingCallback& encode,
                  SyntaxSeen& seen)
        : m_tokens(std::move(tokens)), m_options(options), m_encode(encode), m_seen(seen),
          m_segment_wildcard_regexp(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run();

private:
    // There is no bounds check on m_index. This relies on the list ending with an end token that
    // only consume_required(end) takes; after that, run's loop condition stops the walk.
    const Token* try_consume(TokenType type) {
        const Token& next = m_tokens[m_index];
        if (next.type != type) {
            return nullptr;
        }
        ++m_index;
        return &next;
    }
    // A "*" right after a name, regexp or group is taken here as a modifier, not as a new
    // wildcard.
    const Token* try_consume_modifier() {
        const Token* token = try_consume(TokenType::other_modifier);
        if (token == nullptr) {
            token = try_consume(TokenType::asterisk);
        }
        return token;
    }
    // "*" counts as a wildcard only when no name precedes it. In ":id*" the "*" is left for
    // try_consume_modifier, while a lone "*" becomes a full wildcard.
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::regexp);
        if (name_token == nullptr && token == nullptr) {
            token = try_consume(TokenType::asterisk);
        }
        return token;
    }
    // The error quotes the offending token's text, or reports the end when the input ran out.
    Status consume_required(TokenType type) {
        if (try_consume(type) == nullptr) {
            const Token& token = m_tokens[m_index];
            if (token.type == TokenType::end) {
                return fail("invalid URL pattern: unexpected end");
            }
            return fail("invalid URL pattern: unexpected \"" + token.value + "\"");
        }
        return {};
    }
    // Joins runs of plain and escaped characters. Escaped tokens hold the character without its
    // backslash, so "a\*b" gives "a*b".
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume(TokenType::character);
            if (token == nullptr) {
                token = try_consume(TokenType::escaped_char);
            }
            if (token == nullptr) {
                break;
            }
            result += token->value;
        }
        return result;
    }
    // Does nothing when nothing is pending. Adjacent fixed texts therefore end up in one part,
    // encoded in a single callback call.
    Status maybe_add_part_from_pending_fixed_value() {
        if (m_pending_fixed_value.empty()) {
            return {};
        }
        auto encoded = m_encode(m_pending_fixed_value);
        if (!encoded) {
            return fail(std::move(encoded.error()));
        }
        m_pending_fixed_value.clear();
        m_parts.push_back(
            Part{PartType::fixed_text, std::move(*encoded), Modifier::none, {}, {}, {}});
        return {};
    }
    // Linear scan over the parts built so far. Name tokens cannot start with a digit, so a clash
    // can only come from repeating a custom name.
    bool is_duplicate_name(std::string_view name) const {
        for (const Part& part : m_parts) {
            if (part.name == name) {
                return true;
            }
        }
        return false;
    }
    Status add_part(const std::string& prefix, const Token* name_token,
                    const Token* regexp_or_wildcard, const std::string& suffix,
                    const Token* modifier_token);

    std::vector<Token> m_tokens;
    const Options& m_options;
    const EncodingCallback& m_encode;
    SyntaxSeen& m_seen;
    std::string m_segment_wildcard_regexp;
    std::vector<Part> m_parts;
    std::string m_pending_fixed_value;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

Status PatternParser::add_part(const std::string& prefix, const Token* name_token,
                               const Token* regexp_or_wildcard, const std::string& suffix,
                               const Token* modifier_token) {
    // Set for any modifier, including one on a plain "{text}?" group.
    Modifier modifier = Modifier::none;
    if (modifier_token != nullptr) {
        m_seen.modifier = true;
        if (modifier_token->value == "?") {
            modifier = Modifier::optional;
        } else if (modifier_token->value == "*") {
            modifier = Modifier::zero_or_more;
        } else if (modifier_token->value == "+") {
            modifier = Modifier::one_or_more;
        }
    }
    // A group with no name and no regexp holds all its text in the prefix, because the first
    // consume_text took it all; the suffix is then empty.
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
        // A "{text}" group: its text joins the surrounding fixed text.
        m_pending_fixed_value += prefix;
        return {};
    }
    if (auto status = maybe_add_part_from_pending_fixed_value(); !status) {
        return status;
    }
    // "{text}" with a modifier becomes one fixed_text part carrying that modifier; an empty "{}?"
    // adds nothing.
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
        // A "{text}?" group.
        if (prefix.empty()) {
            return {};
        }
        auto encoded = m_encode(prefix);
        if (!encoded) {
            return fail(std::move(encoded.error()));
        }
        m_parts.push_back(Part{PartType::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
        return {};
    }

    // A bare ":name" gets the segment wildcard. A regexp spelled exactly like the segment wildcard
    // or ".*" is classified the same way below, so "(.*)" becomes full_wildcard while
    // m_seen.regexp is still set.
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr) {
        regexp_value = m_segment_wildcard_regexp;
    } else if (regexp_or_wildcard->type == TokenType::asterisk) {
        regexp_value = k_full_wildcard_regexp;
    } else {
        m_seen.regexp = true;
        regexp_value = regexp_or_wildcard->value;
    }
    PartType type = PartType::regexp;
    if (regexp_value == m_segment_wildcard_regexp) {
        type = PartType::segment_wildcard;
        regexp_value.clear();
    } else if (regexp_value == k_full_wildcard_regexp) {
        type = PartType::full_wildcard;
        regexp_value.clear();
    }

    // Unnamed parts are numbered "0", "1", ... in the order they appear in this component.
    std::string name;
    if (name_token != nullptr) {
        m_seen.named_group = true;
        name = name_token->value;
    } else {
        name = std::to_string(m_next_numeric_name);
        ++m_next_numeric_name;
    }
    if (is_duplicate_name(name)) {
        return fail("invalid URL pattern: duplicate group name \"" + name + "\"");
    }
    // The prefix and suffix are each encoded on their own, apart from any pending fixed text.
    auto encoded_prefix = m_encode(prefix);
    if (!encoded_prefix) {
        return fail(std::move(encoded_prefix.error()));
    }
    auto encoded_suffix = m_encode(suffix);
    if (!encoded_suffix) {
        return fail(std::move(encoded_suffix.error()));
    }
    m_parts.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                           std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
}

// Each pass takes one construct: a part with an optional prefix character, a fixed character, a
// "{...}" group, or the end token.
Result<std::vector<Part>> PatternParser::run() {
    while (m_index < m_tokens.size()) {
        // <prefix char><name><regexp or wildcard><modifier>, any of them missing.
        const Token* char_token = try_consume(TokenType::character);
        const Token* name_token = try_consume(TokenType::name);
        const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        if (name_token != nullptr || regexp_or_wildcard != nullptr) {
            std::string prefix;
            if (char_token != nullptr) {
                prefix = char_token->value;
            }
            // A '\0' prefix option means no character can act as a prefix.
            const std::string_view prefix_code_point = m_options.prefix == '\0'
                                                           ? std::string_view()
                                                           : std::string_view(&m_options.prefix, 1);
            // Only the prefix code point stays attached to the part. With prefix '/', "/:id" keeps
            // "/" as the prefix, while "a:id" moves "a" into the pending fixed text.
            if (!prefix.empty() && prefix != prefix_code_point) {
                m_pending_fixed_value += prefix;
                prefix.clear();
            }
            // Pending text is flushed before the new part so the fixed text keeps its place ahead
            // of it.
            if (auto status = maybe_add_part_from_pending_fixed_value(); !status) {
                return fail(std::move(status.error()));
            }
            const Token* modifier_token = try_consume_modifier();
            if (auto status = add_part(prefix, name_token, regexp_or_wildcard, {}, modifier_token);
                !status) {
                return fail(std::move(status.error()));
            }
            continue;
        }
        // A character with no name or regexp after it is plain fixed text.
        const Token* fixed_token = char_token;
        if (fixed_token == nullptr) {
            fixed_token = try_consume(TokenType::escaped_char);
        }
        if (fixed_token != nullptr) {
            m_pending_fixed_value += fixed_token->value;
            continue;
        }
        // <open><text><name><regexp or wildcard><text><close><modifier>.
        if (try_consume(TokenType::open) != nullptr) {
            m_seen.group = true;
            std::string prefix = consume_text();
            name_token = try_consume(TokenType::name);
            regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            std::string suffix = consume_text();
            if (auto status = consume_required(TokenType::close); !status) {
                return fail(std::move(status.error()));
            }
            const Token* modifier_token = try_consume_modifier();
            if (auto status =
                    add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier_token);
                !status) {
                return fail(std::move(status.error()));
            }
            continue;
        }
        // No other construct started here, so the next token must be the end. A stray "}", a
        // modifier with nothing before it, or an invalid token fails; taking the end token brings
        // m_index to the list size and ends the loop.
        if (auto status = maybe_add_part_from_pending_fixed_value(); !status) {
            return fail(std::move(status.error()));
        }
        if (auto status = consume_required(TokenType::end); !status) {
            return fail(std::move(status.error()));
        }
    }
    return std::move(m_parts);
}

} // namespace

// The strict policy makes any tokenizing error fail the whole pattern.
Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode, SyntaxSeen& seen) {
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens) {
        return fail(std::move(tokens.error()));
    }
    return PatternParser(std::move(*tokens), options, encode, seen).run();
}

// Escapes only pattern syntax so that the text parses back as fixed text. "/" and "." pass through
// here, unlike in escape_regexp_string, so "a*b" gives "a\*b".
std::string escape_pattern_string(std::string_view input) {
    std::string result;
    for (const char c : input) {
        switch (c) {
        case '+':
        case '*':
        case '?':
        case ':':
        case '{':
        case '}':
        case '(':
        case ')':
        case '\\':
            result.push_back('\\');
            break;
        default:
            break;
        }
        result.push_back(c);
    }
    return result;
}

// The reverse of the parser. It chooses the short spelling of each part unless a neighbour would
// change how that spelling parses back, and only then adds braces, parentheses or a backslash.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    const std::string_view prefix_code_point =
        options.prefix == '\0' ? std::string_view() : std::string_view(&options.prefix, 1);
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += "{";
            result += escape_pattern_string(part.value);
            result += "}";
            result += modifier_to_string(part.modifier);
            continue;
        }
        // Numeric names are the parser's own numbering and are never written out.
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        // Braces are needed whenever a suffix exists, or when a prefix is something other than the
        // prefix code point.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != prefix_code_point);
        // A named segment wildcard directly followed by text starting with a name code point would
        // absorb that text into the name, so ":id" then "x" must be written "{:id}x". Likewise an
        // unnamed regexp or wildcard after it would bind to the name.
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next != nullptr && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                needs_grouping = !next->value.empty() &&
                                 is_valid_name_code_point(first_code_point(next->value), false);
            } else {
                needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
            }
        }
        // A part with no prefix right after fixed text that ends in the prefix character would
        // take that character as its prefix on reparse. Braces keep it fixed: "a/" then "(x)"
        // gives "a/{(x)}".
        if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
            previous->type == PartType::fixed_text && !previous->value.empty() &&
            !prefix_code_point.empty() && previous->value.back() == options.prefix) {
            needs_grouping = true;
        }
        if (needs_grouping) {
            result += "{";
        }
        result += escape_pattern_string(part.prefix);
        if (custom_name) {
            result += ":";
            result += part.name;
        }
        // A regexp is written in parentheses, and so is an unnamed segment wildcard; a named
        // segment wildcard is just ":name".
        if (part.type == PartType::regexp) {
            result += "(";
            result += part.value;
            result += ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(";
            result += segment_wildcard_regexp(options);
            result += ")";
        } else if (part.type == PartType::full_wildcard) {
            // "*" is used unless it would be read as the previous part's modifier. After ":id"
            // with no modifier, a bare "*" would give ":id*", so "(.*)" is written instead.
            if (!custom_name &&
                (previous == nullptr || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(";
                result += k_full_wildcard_regexp;
                result += ")";
            }
        }
        // A suffix starting with a name code point after ":name" would lengthen the name on
        // reparse, so a backslash is put before it.
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) {
            result += "}";
        }
        result += modifier_to_string(part.modifier);
    }
    return result;
}

} // namespace sarvo::urlpattern::detail
