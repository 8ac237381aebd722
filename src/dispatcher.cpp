/*
 * Routes page calls by name to request handlers through one static table of name and handler rows.
 * dispatch_command looks up the call's command name with find_command, a linear scan, and runs the
 * row's handler. The handler reads the arguments, fetches the managed AppState where needed, calls
 * the sign-in or workspace body and answers through one of the answer overloads. A compile-time
 * check refuses two rows with the same name.
 */
#include "brindlow/app/dispatcher.hpp"

#include "brindlow/app/app_state.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/signin/handoff_commands.hpp"
#include "brindlow/workspace/general_commands.hpp"
#include "brindlow/workspace/logger.hpp"
#include "brindlow/workspace/windows.hpp"
#include "sarvo/base/json.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace brindlow {

namespace {

// A body's outcome as the answer: null or the value, or the error text.
void answer(sarvo::Invoke& call, const sarvo::Status& status) {
    // A successful Status carries no value, so the call resolves with JSON null.
    if (status) {
        call.resolve(nullptr);
    } else {
        call.reject(status.error());
    }
}

// A successful Result resolves with its value converted to JSON; a failure rejects with its error
// text.
template <class T> void answer(sarvo::Invoke& call, const sarvo::Result<T>& result) {
    if (result) {
        call.resolve(sarvo::Json(*result));
    } else {
        call.reject(result.error());
    }
}

// The request handlers: each takes what its command needs from the shell, reads the page's
// arguments (rejecting with the reader's "invalid args" text), runs the body and answers.

void invoke_get_auth_bridge_url(sarvo::Invoke& call) {
    const sarvo::AppHandle& app = call.app();
    answer(call, get_auth_bridge_url(app, get_app_state(app)));
}

void invoke_consume_auth_handoff(sarvo::Invoke& call) {
    const sarvo::AppHandle& app = call.app();
    // consume_auth_handoff has no failure path here; its return value is the answer.
    call.resolve(consume_auth_handoff(app, get_app_state(app)));
}

void invoke_clear_auth_handoff(sarvo::Invoke& call) {
    const sarvo::AppHandle& app = call.app();
    answer(call, clear_auth_handoff(app, get_app_state(app)));
}

void invoke_get_auth_start_url(sarvo::Invoke& call) {
    const sarvo::AppHandle& app = call.app();
    answer(call, get_auth_start_url(app, get_app_state(app)));
}

void invoke_open_workspace_path(sarvo::Invoke& call) {
    // When the arguments cannot be read, the call has already been rejected, so the handler
    // returns without answering again.
    auto args = call.args_or_reject<std::string>("path");
    if (!args) {
        return;
    }
    const auto& [path] = *args;
    answer(call, open_workspace_path(call.app(), path));
}

void invoke_open_desktop_home(sarvo::Invoke& call) {
    answer(call, open_desktop_home(call.app()));
}

void invoke_open_external(sarvo::Invoke& call) {
    auto args = call.args_or_reject<std::string>("url");
    if (!args) {
        return;
    }
    const auto& [url] = *args;
    answer(call, open_external(call.app(), url));
}

void invoke_log_message(sarvo::Invoke& call) {
    // "meta" is optional; the other three arguments must be present as strings.
    auto args =
        call.args_or_reject<std::string, std::string, std::string, std::optional<sarvo::Json>>(
            "level", "scope", "message", "meta");
    if (!args) {
        return;
    }
    const auto& [level, scope, message, meta] = *args;
    log_message(call.app(), level, scope, message, meta);
    // Logging reports no outcome, so the call always resolves with null once the arguments are
    // read.
    call.resolve(nullptr);
}

void invoke_get_log_file_path(sarvo::Invoke& call) {
    std::optional<std::string> path = get_log_file_path(get_app_state(call.app()));
    // No log file yet resolves as JSON null instead of a rejection.
    call.resolve(path ? sarvo::Json(*path) : sarvo::Json(nullptr));
}

void invoke_open_log_file(sarvo::Invoke& call) {
    answer(call, open_log_file(call.app()));
}

void invoke_reveal_log_file(sarvo::Invoke& call) {
    answer(call, reveal_log_file(call.app()));
}

void invoke_get_app_version(sarvo::Invoke& call) {
    call.resolve(get_app_version(call.app()));
}

void invoke_is_packaged(sarvo::Invoke& call) {
    call.resolve(is_packaged());
}

void invoke_open_timer_window(sarvo::Invoke& call) {
    answer(call, open_timer_window(call.app()));
}

void invoke_set_timer_window_content_size(sarvo::Invoke& call) {
    // Both sizes are read as doubles and passed on unchanged.
    auto args = call.args_or_reject<double, double>("width", "height");
    if (!args) {
        return;
    }
    const auto& [width, height] = *args;
    answer(call, set_timer_window_content_size(call.app(), width, height));
}

// Every command of the application, in the order of the README's list. Adding a command is one
// row here (and its line in the README, which a test compares with this table).
constexpr Command k_commands[] = {
    {"get_auth_bridge_url", invoke_get_auth_bridge_url},
    {"consume_auth_handoff", invoke_consume_auth_handoff},
    {"clear_auth_handoff", invoke_clear_auth_handoff},
    {"get_auth_start_url", invoke_get_auth_start_url},
    {"open_workspace_path", invoke_open_workspace_path},
    {"open_desktop_home", invoke_open_desktop_home},
    {"open_external", invoke_open_external},
    {"log_message", invoke_log_message},
    {"get_log_file_path", invoke_get_log_file_path},
    {"open_log_file", invoke_open_log_file},
    {"reveal_log_file", invoke_reveal_log_file},
    {"get_app_version", invoke_get_app_version},
    {"is_packaged", invoke_is_packaged},
    {"open_timer_window", invoke_open_timer_window},
    {"set_timer_window_content_size", invoke_set_timer_window_content_size},
};

// Compares every pair of rows at compile time; the 15 rows make 15·14/2 = 105 comparisons.
constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < std::size(k_commands); ++i) {
        for (std::size_t j = i + 1; j < std::size(k_commands); ++j) {
            if (k_commands[i].name == k_commands[j].name) {
                return false;
            }
        }
    }
    return true;
}
// A duplicate would make find_command always return the earlier row, so the build fails instead.
static_assert(names_are_unique(), "two commands of the table share a name");

} // namespace

std::span<const Command> commands() noexcept {
    return k_commands;
}

// Returns the first row whose name matches exactly, or null when none does.
CommandHandler find_command(std::string_view name) noexcept {
    for (const Command& command : k_commands) {
        if (command.name == name) {
            return command.handler;
        }
    }
    return nullptr;
}

bool dispatch_command(sarvo::Invoke& call) {
    CommandHandler handler = find_command(call.command());
    // An unknown name leaves the call unanswered, so the caller can still answer it.
    if (handler == nullptr) {
        return false;
    }
    handler(call);
    return true;
}

} // namespace brindlow
