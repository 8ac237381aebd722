#pragma once

// The application's IPC command dispatcher: the 15 commands the page bridge calls.

#include "sarvo/core/invoke.hpp"

namespace brindlow {

// Handles a page call that passed the shell's access check: answers it and returns true when
// its name is one of the application's commands; returns false, unanswered, otherwise.
bool dispatch_command(sarvo::Invoke& call);

} // namespace brindlow
