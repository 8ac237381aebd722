#pragma once

// The page channel of the GTK backend without any GTK: the message format that the shell's
// page script (ipc.js) sends, the per-window secret it carries, and the reply the page reads.
// Pure functions, safe on any thread.

#include "sarvo/base/json.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/runtime.hpp"

#include <string>
#include <string_view>

namespace sarvo::gtk {

// The name of the reply-capable script message handler of every web view.
inline constexpr std::string_view k_ipc_handler_name = "sarvo_ipc";

// The placeholder in ipc.js that the window's secret replaces.
inline constexpr std::string_view k_ipc_secret_placeholder = "__SARVO_IPC_SECRET__";

// The answer to a message from a frame that does not hold the window's secret.
inline constexpr std::string_view k_refused_frame_text =
    "IPC call refused: only the window's top-level page can call commands";

// The answer to a call made before the web view has committed any page.
inline constexpr std::string_view k_no_page_text = "IPC call refused: no committed page";

// The answer to a call whose text is not well-formed: the native side refuses a message whose
// bytes are not UTF-8, and ipc.js refuses, with the same text, a command name holding a lone
// surrogate (which the engine would otherwise end the message at). Refused whole, never cut.
inline constexpr std::string_view k_ill_formed_text =
    "IPC call refused: the message is not well-formed Unicode text";

// One message as the page script sends it: "secret \n body \n command". Views into the text.
struct IpcMessage {
    std::string_view secret;
    std::string_view body;
    std::string_view command;
};

// Splits a message; fails on a text without the two line breaks.
[[nodiscard]] Result<IpcMessage> split_ipc_message(std::string_view text);

// Reads the argument body: JSON text, or "#" followed by a JSON array of byte values. Refuses
// ("malformed IPC arguments") text that is not such JSON or nests deeper than k_max_json_depth.
[[nodiscard]] Result<InvokePayload> read_ipc_payload(std::string_view body);

// Compares two secrets in time that depends only on their lengths.
bool secrets_equal(std::string_view expected, std::string_view given);

// A fresh secret from the operating system's random source: 32 lowercase hex digits.
[[nodiscard]] Result<std::string> make_window_secret();

// The shell's page script (the embedded ipc.js) with the window's secret filled in.
std::string ipc_script_for_window(std::string_view secret);

// The embedded ipc.js as it is in the source tree.
std::string_view ipc_script_template();

// How the native side answers one call: a resolved call replies with the result as JSON text,
// members in the order the answer holds them, which the page script parses (so the page gets the
// value with that order); a rejected one replies with an error message, which the page script
// turns back into the plain error text.
struct IpcReply {
    bool ok = true;
    std::string text; // JSON of the result, or the error text
};
IpcReply make_ipc_reply(const InvokeAnswer& answer);

} // namespace sarvo::gtk
