#include "ipc_message.hpp"

#include "sarvo/base/random.hpp"
#include "sarvo/base/script_template.hpp"
#include "sarvo/base/utf8.hpp"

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

IpcReply make_ipc_reply(bool ok, const AnswerValue& value) {
    if (ok) {
        return {true, value.write_compact()};
    }
    // Error texts travel as they are; any other rejection value as its JSON text. The engine
    // takes a C string, so a NUL would cut the text short: it is written as U+FFFD instead.
    const std::optional<std::string_view> error = value.string_value();
    std::string text = error ? std::string(*error) : value.write_compact();
    for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
        text.replace(at, 1, "\xEF\xBF\xBD");
    }
    return {false, std::move(text)};
}

IpcReply make_ipc_reply(const InvokeAnswer& answer) {
    return make_ipc_reply(answer.ok, AnswerValue(answer.value));
}

void receive_ipc_message(std::string_view text, const IpcWindow& window, RuntimeEvents& events,
                         IpcReplySink& sink) {
    auto message = split_ipc_message(text);
    // Only the shell's page script in the top-level frame knows the secret: a message without
    // it (a sub-frame posting to the handler directly) never reaches the core.
    if (!message || !secrets_equal(window.secret, message->secret)) {
        sink.send({false, std::string(k_refused_frame_text)});
        return;
    }
    // A name that is not well-formed (a lone surrogate the engine could not encode) is refused
    // whole, never cut short at the bad part.
    if (!is_valid_utf8(text)) {
        sink.send({false, std::string(k_ill_formed_text)});
        return;
    }
    if (!window.page_url) {
        sink.send({false, std::string(k_no_page_text)});
        return;
    }
    auto payload = read_ipc_payload(message->body);
    if (!payload) {
        sink.send({false, std::move(payload.error())});
        return;
    }
    // The core answers before on_page_call returns, so the responder only points at the sink:
    // small enough to be kept inside the function object, with no allocation.
    PageCall call{window.label,
                  window.label,
                  *window.page_url,
                  std::string(message->command),
                  std::move(*payload),
                  [to_page = &sink](bool ok, const AnswerValue& value) {
                      to_page->send(make_ipc_reply(ok, value));
                  },
                  window.closed};
    events.on_page_call(std::move(call));
}

} // namespace sarvo::gtk
