// Fuzz target for the page channel of the GTK backend. The input is one message as a page sends
// it ("secret \n body \n command"). Checked for every input:
// - the message splits into three parts that give the text back, or is refused with its fixed
//   text only when it lacks a line break;
// - the body (and the whole input) is refused only with the fixed text and only when it is not
//   JSON or nests past the bound; an accepted JSON payload is the body's value within the bound,
//   an accepted byte payload the values of its array;
// - every answer built from the parts replies with text holding no NUL: a resolved one is JSON
//   that reads back as the answer (or the unserializable marker), a rejected error text comes
//   through unchanged but for NUL, any other rejection value as its JSON text;
// - the compact writer gives the library's own dump of every value parsed here and of the
//   answers built from the parts, byte for byte, into a string and into a room of its size.
// Any violation aborts.

#include "ipc_message.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sarvo::gtk {
namespace {

constexpr std::string_view k_unserializable = "\"[unserializable]\"";

[[noreturn]] void violated(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s:\n  %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

void check_split(std::string_view text, const Result<IpcMessage>& message) {
    if (!message) {
        if (message.error() != "malformed IPC message") {
            violated("a message refused with another text", text);
        }
        const auto first = text.find('\n');
        if (first != std::string_view::npos &&
            text.find('\n', first + 1) != std::string_view::npos) {
            violated("a message with two line breaks refused", text);
        }
        return;
    }
    const std::string joined = std::string(message->secret) + "\n" + std::string(message->body) +
                               "\n" + std::string(message->command);
    if (joined != text || message->secret.find('\n') != std::string_view::npos ||
        message->body.find('\n') != std::string_view::npos) {
        violated("the parts of a message do not give it back", text);
    }
    if (secrets_equal(message->secret, message->body) != (message->secret == message->body)) {
        violated("secrets compare differently from their bytes", text);
    }
}

// The library's own compact dump, strict about UTF-8: a string that is not UTF-8 makes it throw,
// where the compact writer gives the marker for the whole value.
template <class J> std::string library_dump(const J& value) {
    try {
        return value.dump(-1, ' ', false, J::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        return std::string(k_unserializable);
    }
}

// The compact writer against the library's dump. The one difference on purpose: a value nested
// deeper than the writer's bound is the marker, where the library would write it whole (and
// recurse once per level to do so), so such a value is checked for the marker only.
template <class J> void check_writer(const J& value, std::string_view input) {
    const std::string text = write_compact(value);
    if (!json_depth_within(value, k_max_written_json_depth)) {
        if (text != k_unserializable) {
            violated("a value nested past the writer's bound was written", input);
        }
        return;
    }
    if (text != library_dump(value)) {
        violated("the compact writer differs from the library's dump", input);
    }
    std::vector<char> room(text.size());
    const auto written = write_compact_into(room, value);
    if (!written || std::string_view(room.data(), *written) != text) {
        violated("the compact writer gives another text into a room of its size", input);
    }
    if (write_compact_into(std::span<char>(room.data(), room.size() - 1), value)) {
        violated("the compact writer fits a text into a room one byte short", input);
    }
}

// Reads `body` as the backend does and checks the payload against nlohmann's own reading.
void check_payload(std::string_view body) {
    const Result<InvokePayload> payload = read_ipc_payload(body);
    const bool bytes = !body.empty() && body.front() == '#';
    const Json expected = Json::parse(bytes ? body.substr(1) : body, nullptr, false);
    if (!expected.is_discarded()) {
        check_writer(expected, body);
    }
    if (!payload) {
        if (payload.error() != "malformed IPC arguments") {
            violated("arguments refused with another text", body);
        }
        const bool valid_bytes = expected.is_array() && [&] {
            for (const Json& value : expected) {
                if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255) {
                    return false;
                }
            }
            return true;
        }();
        const bool valid = bytes ? valid_bytes : !expected.is_discarded();
        if (valid && json_depth_within(expected)) {
            violated("arguments within the bound refused", body);
        }
        return;
    }
    if (bytes) {
        const auto* values = std::get_if<std::vector<std::uint8_t>>(&*payload);
        if (values == nullptr || !expected.is_array() || expected.size() != values->size()) {
            violated("a byte payload that is not the body's array", body);
        }
        for (std::size_t i = 0; i < values->size(); ++i) {
            if (expected[i] != (*values)[i]) {
                violated("a byte payload that is not the body's array", body);
            }
        }
        return;
    }
    const auto* value = std::get_if<Json>(&*payload);
    if (value == nullptr || expected.is_discarded() || *value != expected) {
        violated("a JSON payload that is not the body's value", body);
    }
    if (!json_depth_within(*value)) {
        violated("a JSON payload nested past the bound accepted", body);
    }
}

void check_reply(const InvokeAnswer& answer, std::string_view input) {
    const IpcReply reply = make_ipc_reply(answer);
    if (reply.ok != answer.ok) {
        violated("a reply that changes resolve and reject", input);
    }
    if (reply.text.find('\0') != std::string::npos) {
        violated("a reply text holding a NUL, which the engine would cut", input);
    }
    if (!answer.ok && answer.value.is_string()) {
        std::string expected;
        for (const char c : answer.value.get_ref<const std::string&>()) {
            expected += c == '\0' ? std::string_view("\xEF\xBF\xBD") : std::string_view(&c, 1);
        }
        if (reply.text != expected) {
            violated("an error text that does not come through unchanged", input);
        }
        return;
    }
    const OrderedJson parsed = OrderedJson::parse(reply.text, nullptr, false);
    if (parsed.is_discarded()) {
        violated("a reply that is not JSON", input);
    }
    if (parsed != answer.value && reply.text != k_unserializable) {
        violated("a reply that does not read back as the answer", input);
    }
}

void check_replies(const IpcMessage& message, std::string_view input) {
    OrderedJson args = OrderedJson::parse(message.body, nullptr, false);
    if (!args.is_discarded()) {
        check_writer(args, input);
    }
    if (args.is_discarded() || !json_depth_within(args)) {
        args = nullptr;
    }
    const OrderedJson command(std::string(message.command));
    const OrderedJson wrapped = {{"command", std::string(message.command)},
                                 {"args", args},
                                 {"secret", std::string(message.secret)}};
    // The command and the secret are any bytes: the writer's UTF-8 check against the library's.
    check_writer(wrapped, input);
    for (const bool ok : {true, false}) {
        check_reply({ok, args}, input);
        check_reply({ok, command}, input);
        check_reply({ok, wrapped}, input);
    }
}

} // namespace
} // namespace sarvo::gtk

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sarvo::gtk;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = split_ipc_message(text);
    check_split(text, message);
    check_payload(text);
    if (message) {
        check_payload(message->body);
        check_replies(*message, text);
    }
    return 0;
}
