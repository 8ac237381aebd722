#pragma once

// JSON values and the compact writer used for log meta, IPC answers and event payloads.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sarvo {

// Objects keep their members in ascending byte order of their keys, at every depth.
using Json = nlohmann::json;
// Objects keep their members in insertion order, for records whose member order is fixed.
using OrderedJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects the shell takes from a page, answers to one, or
// writes. Copying, comparing and writing a value recurse once per level, so a bound on the depth
// is what keeps a value made by a page from exhausting the stack.
inline constexpr std::size_t k_max_json_depth = 512;
// The deepest value the compact writer writes: twice the bound above, so that a record wrapping
// a page's value (a log line, an event payload) is still written whole.
inline constexpr std::size_t k_max_written_json_depth = 2 * k_max_json_depth;

// Whether the arrays and objects of `value` nest at most `max_depth` deep (a scalar is depth 0,
// `[]` depth 1). Walks the value without recursion.
[[nodiscard]] bool json_depth_within(const Json& value, std::size_t max_depth = k_max_json_depth);
[[nodiscard]] bool json_depth_within(const OrderedJson& value,
                                     std::size_t max_depth = k_max_json_depth);

// The same for JSON text, read without building it: brackets inside strings do not count. Text
// that is not JSON may pass; it is refused when it is parsed.
[[nodiscard]] bool json_text_depth_within(std::string_view text,
                                          std::size_t max_depth = k_max_json_depth);

// Compact JSON: no white space between tokens, strings escaped as JSON requires, characters
// outside ASCII written as they are. A value that cannot be written (a string that is not
// valid UTF-8, or nesting deeper than k_max_written_json_depth) gives the text
// "[unserializable]" as a JSON string, quotes included. Never throws.
std::string write_compact(const Json& value);
std::string write_compact(const OrderedJson& value);

// The same text added to the end of `out`, for a caller building a larger text (a log line)
// without an intermediate string. Never throws but for want of memory.
void append_compact(std::string& out, const Json& value);
void append_compact(std::string& out, const OrderedJson& value);

// The same text written at the start of `room`, for a caller building a text on its stack: the
// number of bytes written, or nullopt when it does not fit (what is in `room` then is not to be
// used, nor what follows the "[unserializable]" text). Never throws but for want of memory.
std::optional<std::size_t> write_compact_into(std::span<char> room, const Json& value);
std::optional<std::size_t> write_compact_into(std::span<char> room, const OrderedJson& value);

// Encodes a text as a JSON string literal (quotes included), or "[unserializable]" as above.
std::string json_string_literal(std::string_view text);

} // namespace sarvo
