#pragma once

// Building blocks of the URL Pattern Standard shared by the files of sarvo_urlpattern. Not a
// public header: only sarvo/urlpattern/*.cpp (and the module's own tests) include it.

#include "sarvo/base/result.hpp"
#include "sarvo/urlpattern/urlpattern.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo::urlpattern::detail {

// ---- Tokenizing (tokenizer.cpp) ----

// URL Pattern Standard: token types.
enum class TokenType {
    open,           // "{"
    close,          // "}"
    regexp,         // "(...)", value without the parentheses
    name,           // ":name", value without the colon
    character,      // a code point with no special meaning
    escaped_char,   // "\x", value without the backslash
    other_modifier, // "?" or "+"
    asterisk,       // "*"
    end,            // the end of the input
    invalid_char,   // only with the lenient policy
};

// URL Pattern Standard: a token. `index` is the byte offset of its first code point in the
// UTF-8 input (the standard counts code points; byte offsets serve the same purpose here).
struct Token {
    TokenType type = TokenType::invalid_char;
    std::size_t index = 0;
    std::string value;
};

enum class TokenizePolicy { strict, lenient };

// URL Pattern Standard: tokenize. With the strict policy a tokenizing error is a failure; with
// the lenient policy it becomes an invalid-char token. `input` must be well-formed UTF-8.
[[nodiscard]] Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

// ---- Parts and pattern strings (pattern_parser.cpp) ----

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

// URL Pattern Standard: a part of a parsed pattern string.
struct Part {
    PartType type = PartType::fixed_text;
    std::string value;
    Modifier modifier = Modifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// URL Pattern Standard: options. A code point of '\0' stands for the empty string.
struct Options {
    char delimiter = '\0';
    char prefix = '\0';
};

inline constexpr Options k_default_options{};
inline constexpr Options k_hostname_options{'.', '\0'};
inline constexpr Options k_pathname_options{'/', '/'};

// Validates and encodes one fixed-text piece of a component, or fails.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

// The pattern syntax the parse met that the matcher does not support; the parse keeps going so
// that a pattern the standard refuses anyway is reported as invalid, not as unsupported.
struct SyntaxSeen {
    bool group = false;
    bool named_group = false;
    bool regexp = false;
    bool modifier = false;
};

// URL Pattern Standard: parse a pattern string (strict tokenizing).
[[nodiscard]] Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                                             const Options& options,
                                                             const EncodingCallback& encode,
                                                             SyntaxSeen& seen);

// URL Pattern Standard: generate a pattern string.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

// URL Pattern Standard: escape a pattern string.
std::string escape_pattern_string(std::string_view input);

// URL Pattern Standard: is a valid name code point (ECMAScript IdentifierStart/IdentifierPart).
bool is_valid_name_code_point(char32_t code_point, bool first);

// ---- Canonicalization (canonicalize.cpp) ----

// URL Pattern Standard: the encoding callbacks. Each runs the URL parser on a dummy URL, as the
// standard does, and fails where the parser fails.
[[nodiscard]] Result<std::string> canonicalize_protocol(std::string_view value);
[[nodiscard]] Result<std::string> canonicalize_username(std::string_view value);
[[nodiscard]] Result<std::string> canonicalize_password(std::string_view value);
[[nodiscard]] Result<std::string> canonicalize_hostname(std::string_view value);
[[nodiscard]] Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// `protocol` empty means none given: no default port is dropped.
[[nodiscard]] Result<std::string> canonicalize_port(std::string_view value,
                                                    std::string_view protocol = {});
[[nodiscard]] Result<std::string> canonicalize_pathname(std::string_view value);
[[nodiscard]] Result<std::string> canonicalize_opaque_pathname(std::string_view value);
[[nodiscard]] Result<std::string> canonicalize_search(std::string_view value);
[[nodiscard]] Result<std::string> canonicalize_hash(std::string_view value);

// URL Standard: special schemes.
bool is_special_scheme(std::string_view scheme);

// ---- Components (urlpattern.cpp) ----

// URL Pattern Standard: compile a component, refusing syntax the matcher does not support.
// `component` names the component in error texts.
[[nodiscard]] Result<CompiledComponent> compile_component(std::string_view input,
                                                          const EncodingCallback& encode,
                                                          const Options& options,
                                                          std::string_view component);

// URL Pattern Standard: protocol component matches a special scheme.
bool protocol_component_matches_special_scheme(const CompiledComponent& protocol);

// ---- Init processing and the constructor string (init.cpp, constructor_parser.cpp) ----

enum class InitType { pattern, url };

// URL Pattern Standard: process a URLPatternInit. `initial` holds the starting values (the
// standard's eight string-or-null arguments); its base_url is ignored.
[[nodiscard]] Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                                  const UrlPatternInit& initial);

// URL Pattern Standard: parse a constructor string.
[[nodiscard]] Result<UrlPatternInit> parse_constructor_string(std::string_view input);

} // namespace sarvo::urlpattern::detail
