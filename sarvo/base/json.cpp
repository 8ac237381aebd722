#include "sarvo/base/json.hpp"

namespace sarvo {
namespace {

constexpr const char* k_unserializable = "\"[unserializable]\"";

template <class J> std::string write(const J& value) {
    try {
        // strict: a string that is not valid UTF-8 throws instead of being written broken.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return k_unserializable;
    }
}

} // namespace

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
