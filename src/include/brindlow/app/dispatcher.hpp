#pragma once

// The application's IPC command dispatcher: the 15 commands the page bridge calls.

#include "sarvo/core/invoke.hpp"

#include <string_view>

namespace brindlow {

// Handles a page call that passed the shell's access check: answers it and returns true when
// its name is one of the application's commands; returns false, unanswered, otherwise.
bool dispatch_command(sarvo::Invoke& call);

// One request handler per command: takes what the command needs from the shell, reads the
// page's arguments (rejecting with the reader's "invalid args" text), runs the body and
// answers. Main thread, from `dispatch_command` only.
using CommandHandler = void (*)(sarvo::Invoke& call);

// The handler of the command named exactly `name` (same length, same bytes), or null. Allocates
// nothing: the length picks at most three candidates, whose bytes are then compared.
CommandHandler find_command(std::string_view name) noexcept;

void invoke_get_auth_bridge_url(sarvo::Invoke& call);
void invoke_consume_auth_handoff(sarvo::Invoke& call);
void invoke_clear_auth_handoff(sarvo::Invoke& call);
void invoke_get_auth_start_url(sarvo::Invoke& call);
void invoke_open_workspace_path(sarvo::Invoke& call);
void open_desktop_home(sarvo::Invoke& call);
void invoke_open_external(sarvo::Invoke& call);
void invoke_log_message(sarvo::Invoke& call);
void invoke_get_log_file_path(sarvo::Invoke& call);
void invoke_open_log_file(sarvo::Invoke& call);
void invoke_reveal_log_file(sarvo::Invoke& call);
void invoke_get_app_version(sarvo::Invoke& call);
void is_packaged(sarvo::Invoke& call);
void invoke_open_timer_window(sarvo::Invoke& call);
void invoke_set_timer_window_content_size(sarvo::Invoke& call);

} // namespace brindlow
