#pragma once

// The application's IPC commands: one table of names and request handlers, from which the
// dispatcher matches a page call, and which the tests, the benchmark and the README's list read.

#include "sarvo/core/invoke.hpp"

#include <span>
#include <string_view>

namespace brindlow {

// Handles a page call that passed the shell's access check: answers it and returns true when
// its name is one of the application's commands; returns false, unanswered, otherwise.
bool dispatch_command(sarvo::Invoke& call);

// One request handler per command: takes what the command needs from the shell, reads the
// page's arguments (rejecting with the reader's "invalid args" text), runs the body and
// answers. Main thread, from `dispatch_command` only.
using CommandHandler = void (*)(sarvo::Invoke& call);

// A row of the command table.
struct Command {
    std::string_view name;
    CommandHandler handler = nullptr;
};

// The command table, in the order of the README's list. Static; any thread.
std::span<const Command> commands() noexcept;

// The handler of the command named exactly `name` (same length, same bytes), or null. A scan of
// the table that allocates nothing.
CommandHandler find_command(std::string_view name) noexcept;

} // namespace brindlow
