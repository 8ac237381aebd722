#include "sarvo/backend/gtk/ipc_message.hpp"

#include "sarvo/base/random.hpp"
#include "sarvo/base/script_template.hpp"

#include <array>
#include <cstddef>

namespace sarvo::gtk {

Result<IpcMessage> split_ipc_message(std::string_view text) {
    const auto first = text.find('\n');
    if (first == std::string_view::npos) {
        return fail("malformed IPC message");
    }
    const auto second = text.find('\n', first + 1);
    if (second == std::string_view::npos) {
        return fail("malformed IPC message");
    }
    return IpcMessage{text.substr(0, first), text.substr(first + 1, second - first - 1),
                      text.substr(second + 1)};
}

Result<InvokePayload> read_ipc_payload(std::string_view body) {
    // What the page script sends for a call without arguments: nothing to scan or parse.
    if (body == "{}") {
        return InvokePayload{Json::object()};
    }
    // Deeper arguments are refused before they are built: a value nested past the bound could
    // exhaust the stack wherever it is later copied or written.
    if (!json_text_depth_within(body)) {
        return fail("malformed IPC arguments");
    }
    if (!body.empty() && body.front() == '#') {
        const Json values = Json::parse(body.substr(1), nullptr, false);
        if (!values.is_array()) {
            return fail("malformed IPC arguments");
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(values.size());
        for (const auto& value : values) {
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255) {
                return fail("malformed IPC arguments");
            }
            bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
        }
        return InvokePayload{std::move(bytes)};
    }
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        return fail("malformed IPC arguments");
    }
    return InvokePayload{std::move(value)};
}

bool secrets_equal(std::string_view expected, std::string_view given) {
    if (expected.size() != given.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

Result<std::string> make_window_secret() {
    std::array<unsigned char, 16> bytes{};
    if (Status filled = fill_random(bytes); !filled) {
        return fail("cannot read the random source: " + filled.error());
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string secret;
    secret.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        secret.push_back(digits[byte >> 4]);
        secret.push_back(digits[byte & 0x0f]);
    }
    return secret;
}

std::string ipc_script_for_window(std::string_view secret) {
    return fill_script_template(ipc_script_template(), {{k_ipc_secret_placeholder, secret}});
}

IpcReply make_ipc_reply(const InvokeAnswer& answer) {
    if (answer.ok) {
        return {true, write_compact(answer.value)};
    }
    // Error texts travel as they are; any other rejection value as its JSON text. The engine
    // takes a C string, so a NUL would cut the text short: it is written as U+FFFD instead.
    std::string text =
        answer.value.is_string() ? answer.value.get<std::string>() : write_compact(answer.value);
    for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
        text.replace(at, 1, "\xEF\xBF\xBD");
    }
    return {false, std::move(text)};
}

} // namespace sarvo::gtk
