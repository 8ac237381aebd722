/*
 * Answers and argument reading for one page call. `resolve`, `resolve_sorted` and `reject` all
 * wrap their value in an `AnswerValue` and pass it to `answer`. `answer` drops any answer after
 * the first, swaps a too-deep value for a rejection, and only then calls the responder. The
 * argument readers build on `lookup`: `arg<Json>` turns an absent member into a missing-key error,
 * and the typed readers then check the JSON type of that copy. `optional_arg` treats absent and
 * null alike.
 */
#include "sarvo/core/invoke.hpp"

#include <string>
#include <utility>

namespace sarvo {

Invoke::Invoke(std::string command, AppHandle app, Window window, InvokePayload payload,
               Reply reply)
    : m_command(std::move(command)), m_app(std::move(app)), m_window(std::move(window)),
      m_payload(std::move(payload)), m_reply(std::move(reply)) {}

void Invoke::answer(bool ok, const AnswerValue& value) {
    // One answer per call: whatever comes after the first is dropped.
    if (m_answered) {
        return;
    }
    // Every backend turns the answer into a page value level by level; an answer nested past
    // the bound is refused here, before any of them could run out of stack on it.
    if (!value.depth_within()) {
        // `reject` re-enters `answer` with an error text, which always passes the depth check, so
        // this rejection is what the page gets.
        refuse_too_deep();
        return;
    }
    // Set before the responder runs, so a responder that answers again re-enters here and is
    // dropped. The call also counts as answered when there is no responder.
    m_answered = true;
    if (m_reply) {
        m_reply(ok, value);
    }
}

void Invoke::refuse_too_deep() {
    reject("Command " + m_command + " answered a value nested deeper than " +
           std::to_string(k_max_json_depth) + " levels");
}

void Invoke::resolve(const OrderedJson& value) {
    answer(true, AnswerValue(value));
}

void Invoke::resolve_sorted(const Json& value) {
    answer(true, AnswerValue(value));
}

void Invoke::reject(std::string_view text) {
    answer(false, AnswerValue::text(text));
}

std::string Invoke::invalid_args(std::string_view key, std::string_view reason) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += m_command;
    text += "`: ";
    text += reason;
    return text;
}

// The value under `key`, or null when the argument object has no such member; fails for a
// bytes payload.
Result<const Json*> Invoke::lookup(std::string_view key) const {
    if (std::holds_alternative<std::vector<std::uint8_t>>(m_payload)) {
        return fail(invalid_args(key, "command " + m_command + " expected a value for key " +
                                          std::string(key) +
                                          " but the IPC call used a bytes payload"));
    }
    const Json& object = std::get<Json>(m_payload);
    if (!object.is_object()) {
        // A payload that is not an object has no members, so it reads as a missing key rather than
        // an error. For example, payload `[1]` with key "a" gives null here, and `arg` then
        // reports "missing required key a".
        return static_cast<const Json*>(nullptr);
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return static_cast<const Json*>(nullptr);
    }
    return &*it;
}

namespace {

std::string type_mismatch(const Json& found, std::string_view expected) {
    std::string text = "invalid type: ";
    text += found.type_name();
    text += ", expected ";
    text += expected;
    return text;
}

} // namespace

template <> Result<Json> Invoke::arg<Json>(std::string_view key) const {
    Result<const Json*> value = lookup(key);
    if (!value) {
        return fail(value.error());
    }
    if (*value == nullptr) {
        return fail(invalid_args(key, "command " + m_command + " missing required key " +
                                          std::string(key)));
    }
    // Copies the member out of the payload.
    return **value;
}

template <> Result<std::string> Invoke::arg<std::string>(std::string_view key) const {
    Result<Json> value = arg<Json>(key);
    if (!value) {
        return fail(value.error());
    }
    if (!value->is_string()) {
        return fail(invalid_args(key, type_mismatch(*value, "a string")));
    }
    return value->get<std::string>();
}

template <> Result<double> Invoke::arg<double>(std::string_view key) const {
    Result<Json> value = arg<Json>(key);
    if (!value) {
        return fail(value.error());
    }
    if (!value->is_number()) {
        return fail(invalid_args(key, type_mismatch(*value, "a number")));
    }
    // Any JSON number is accepted, so an integer 3 comes back as 3.0.
    return value->get<double>();
}

template <> Result<bool> Invoke::arg<bool>(std::string_view key) const {
    Result<Json> value = arg<Json>(key);
    if (!value) {
        return fail(value.error());
    }
    if (!value->is_boolean()) {
        return fail(invalid_args(key, type_mismatch(*value, "a boolean")));
    }
    return value->get<bool>();
}

Result<std::optional<Json>> Invoke::optional_arg(std::string_view key) const {
    Result<const Json*> value = lookup(key);
    if (!value) {
        return fail(value.error());
    }
    // Both `{}` and `{"a": null}` give an empty optional for "a"; only a bytes payload fails.
    if (*value == nullptr || (*value)->is_null()) {
        return std::optional<Json>();
    }
    return std::optional<Json>(**value);
}

} // namespace sarvo
