#pragma once

// Filling the placeholders of an embedded page script. A placeholder stands inside a JavaScript
// double-quoted string literal ("__NAME__"), and its value is written as that literal's content.

#include <initializer_list>
#include <string>
#include <string_view>

namespace sarvo {

// `text` as the content of a JavaScript double-quoted string literal: the quote and the
// backslash are escaped, and so is every control character (C0, DEL, C1) and the two line
// terminators U+2028 and U+2029, so the literal can neither end early nor break its line.
std::string js_string_content(std::string_view text);

struct ScriptValue {
    std::string_view placeholder;
    std::string_view value;
};

// `script` with every occurrence of each placeholder replaced by `js_string_content` of its
// value. One pass over the script: a filled-in value is never read again as a placeholder.
std::string fill_script_template(std::string_view script,
                                 std::initializer_list<ScriptValue> values);

} // namespace sarvo
