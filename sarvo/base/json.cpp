#include "sarvo/base/json.hpp"

#include <utility>
#include <vector>

namespace sarvo {
namespace {

constexpr const char* k_unserializable = "\"[unserializable]\"";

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

template <class J> std::string write(const J& value) {
    // The writer recurses once per level; a deeper value is refused before it starts.
    if (!depth_within(value, k_max_written_json_depth)) {
        return k_unserializable;
    }
    try {
        // strict: a string that is not valid UTF-8 throws instead of being written broken.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return k_unserializable;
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

std::string write_compact(const Json& value) {
    return write(value);
}

std::string write_compact(const OrderedJson& value) {
    return write(value);
}

std::string json_string_literal(std::string_view text) {
    return write(Json(std::string(text)));
}

} // namespace sarvo
