#pragma once

// One page call as the application's dispatcher (and a plugin) sees it: the command name, the
// caller, the argument reader and the responder.

#include "sarvo/base/json.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/window.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace sarvo {

// The argument payload of a page call: a JSON value, or raw bytes.
using InvokePayload = std::variant<Json, std::vector<std::uint8_t>>;

// An answer's value as a responder receives it, borrowed for the call of the responder: a
// key-sorted value (its objects reach the page in ascending key order), an ordered one (members
// in insertion order) or an error text. It is written as it is, never first copied into the
// other kind.
class AnswerValue {
public:
    explicit AnswerValue(const Json& value) : m_value(&value) {}
    explicit AnswerValue(const OrderedJson& value) : m_value(&value) {}
    // An error text, answered as the JSON string that holds it.
    static AnswerValue text(std::string_view error) { return AnswerValue(error); }

    // Whether the value nests at most `max_depth` deep (json_depth_within).
    [[nodiscard]] bool depth_within(std::size_t max_depth = k_max_json_depth) const {
        return visit<bool>(
            [max_depth](const auto& json) { return json_depth_within(json, max_depth); },
            [](std::string_view) { return true; });
    }
    // The value as compact JSON (write_compact), members in the order described above.
    [[nodiscard]] std::string write_compact() const {
        return visit<std::string>(
            [](const auto& json) { return sarvo::write_compact(json); },
            [](std::string_view error) { return json_string_literal(error); });
    }
    // The text of a string value; nothing for any other value.
    [[nodiscard]] std::optional<std::string_view> string_value() const {
        return visit<std::optional<std::string_view>>(
            [](const auto& json) -> std::optional<std::string_view> {
                if (!json.is_string()) {
                    return std::nullopt;
                }
                return json.template get_ref<const std::string&>();
            },
            [](std::string_view error) { return std::optional<std::string_view>(error); });
    }
    // A copy as an ordered value: a key-sorted one keeps its ascending order.
    [[nodiscard]] OrderedJson to_ordered() const {
        return visit<OrderedJson>(
            [](const auto& json) { return OrderedJson(json); },
            [](std::string_view error) { return OrderedJson(std::string(error)); });
    }

private:
    explicit AnswerValue(std::string_view error) : m_value(error) {}

    // `on_json` with either kind of JSON value, or `on_text` with an error text.
    template <class R, class OnJson, class OnText> R visit(OnJson on_json, OnText on_text) const {
        if (const auto* sorted = std::get_if<const Json*>(&m_value)) {
            return on_json(**sorted);
        }
        if (const auto* ordered = std::get_if<const OrderedJson*>(&m_value)) {
            return on_json(**ordered);
        }
        return on_text(std::get<std::string_view>(m_value));
    }

    std::variant<const Json*, const OrderedJson*, std::string_view> m_value;
};

// The answer a page receives: resolve with a JSON value, or reject with an error text. The
// members of every object in the answer reach the page in the order the value holds them. The
// responder takes exactly one answer; later ones are ignored. A handler that reports a call as
// handled without answering it gets the call rejected with
// "Command NAME returned without an answer", so the page never waits forever. A value nested
// deeper than k_max_json_depth is not sent: the call is rejected with
// "Command NAME answered a value nested deeper than DEPTH levels" instead.
class Invoke {
public:
    // The page's responder. It is called during `resolve` or `reject`, so a backend that hands
    // the call over and waits may lend it what it keeps for the call (the stored function then
    // needs no allocation).
    using Reply = std::function<void(bool ok, const AnswerValue& value)>;

    Invoke(std::string command, AppHandle app, Window window, InvokePayload payload, Reply reply);
    Invoke(const Invoke&) = delete;
    Invoke& operator=(const Invoke&) = delete;

    // The full command name as the page gave it.
    const std::string& command() const { return m_command; }
    const AppHandle& app() const { return m_app; }
    // The window of the calling web view.
    const Window& window() const { return m_window; }
    const InvokePayload& payload() const { return m_payload; }

    // Reads the argument `key` as T: std::string (a JSON string), double (any JSON number),
    // bool, or Json (any value, null included). Fails with
    // "invalid args `KEY` for command `NAME`: " and the reason: the key missing (a payload that
    // is not a JSON object has no members), a value of another JSON type, or a bytes payload.
    template <class T> [[nodiscard]] Result<T> arg(std::string_view key) const;

    // An optional argument: absent or null gives nothing; a bytes payload fails as above.
    [[nodiscard]] Result<std::optional<Json>> optional_arg(std::string_view key) const;

    // Reads one argument per key, in order: the first key's as the first type, and so on, each
    // as `arg` reads it (`std::optional<Json>` as `optional_arg` does). When one cannot be read,
    // rejects the call with that reader's text and gives nothing; the arguments after it are
    // not read. A handler then only returns:
    //   auto args = call.args_or_reject<std::string, double>("name", "size");
    //   if (!args) { return; }
    //   const auto& [name, size] = *args;
    template <class... T, class... Keys>
    [[nodiscard]] std::optional<std::tuple<T...>> args_or_reject(const Keys&... keys);

    // Resolves with `value`: its objects reach the page with their members in insertion order.
    void resolve(const OrderedJson& value);
    // Resolves with a key-sorted value: its objects reach the page in ascending key order. Taken
    // apart from the overload above so that the value reaches the responder as it is, never
    // converted into an ordered copy.
    template <class J>
    requires std::same_as<std::remove_cvref_t<J>, Json>
    void resolve(J&& value) { resolve_sorted(value); }
    void reject(std::string_view text);
    bool answered() const { return m_answered; }

private:
    template <class T> bool read_or_reject(std::optional<T>& slot, std::string_view key);
    [[nodiscard]] Result<const Json*> lookup(std::string_view key) const;
    std::string invalid_args(std::string_view key, std::string_view reason) const;
    void resolve_sorted(const Json& value);
    void answer(bool ok, const AnswerValue& value);
    void refuse_too_deep();

    std::string m_command;
    AppHandle m_app;
    Window m_window;
    InvokePayload m_payload;
    Reply m_reply;
    bool m_answered = false;
};

template <> Result<std::string> Invoke::arg<std::string>(std::string_view key) const;
template <> Result<double> Invoke::arg<double>(std::string_view key) const;
template <> Result<bool> Invoke::arg<bool>(std::string_view key) const;
template <> Result<Json> Invoke::arg<Json>(std::string_view key) const;

template <class... T, class... Keys>
std::optional<std::tuple<T...>> Invoke::args_or_reject(const Keys&... keys) {
    static_assert(sizeof...(T) == sizeof...(Keys), "one key for each argument type");
    const std::array<std::string_view, sizeof...(Keys)> names{std::string_view(keys)...};
    std::tuple<std::optional<T>...> slots;
    // The fold of && stops at the first argument that could not be read.
    const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (read_or_reject(std::get<I>(slots), names[I]) && ...);
    }
    (std::index_sequence_for<T...>{});
    if (!read) {
        return std::nullopt;
    }
    return std::apply([](auto&... slot) { return std::tuple<T...>(std::move(*slot)...); }, slots);
}

template <class T> bool Invoke::read_or_reject(std::optional<T>& slot, std::string_view key) {
    Result<T> value = [&] {
        if constexpr (std::is_same_v<T, std::optional<Json>>) {
            return optional_arg(key);
        } else {
            return arg<T>(key);
        }
    }();
    if (!value) {
        reject(std::move(value.error()));
        return false;
    }
    slot.emplace(std::move(*value));
    return true;
}

} // namespace sarvo
