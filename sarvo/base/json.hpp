#pragma once

// JSON values and the compact writer used for log meta, IPC answers and event payloads.

#include <nlohmann/json.hpp>
#include <string>

namespace sarvo {

// Objects keep their members in ascending byte order of their keys, at every depth.
using Json = nlohmann::json;
// Objects keep their members in insertion order, for records whose member order is fixed.
using OrderedJson = nlohmann::ordered_json;

// Compact JSON: no white space between tokens, strings escaped as JSON requires, characters
// outside ASCII written as they are. A value that cannot be written (a string that is not
// valid UTF-8, for instance) gives the text "[unserializable]" as a JSON string, quotes
// included. Never throws.
std::string write_compact(const Json& value);
std::string write_compact(const OrderedJson& value);

// Encodes a text as a JSON string literal (quotes included), or "[unserializable]" as above.
std::string json_string_literal(std::string_view text);

} // namespace sarvo
