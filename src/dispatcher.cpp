#include "brindlow/app/dispatcher.hpp"

#include "brindlow/app/app_state.hpp"
#include "brindlow/shell/general_commands.hpp"
#include "brindlow/shell/logger.hpp"
#include "brindlow/shell/windows.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/signin/handoff_commands.hpp"
#include "sarvo/base/json.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace brindlow {

namespace {

// A body's outcome as the answer: null or the value, or the error text.
void answer(sarvo::Invoke& call, const sarvo::Status& status) {
    if (status) {
        call.resolve(nullptr);
    } else {
        call.reject(status.error());
    }
}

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
    auto args =
        call.args_or_reject<std::string, std::string, std::string, std::optional<sarvo::Json>>(
            "level", "scope", "message", "meta");
    if (!args) {
        return;
    }
    const auto& [level, scope, message, meta] = *args;
    log_message(call.app(), level, scope, message, meta);
    call.resolve(nullptr);
}

void invoke_get_log_file_path(sarvo::Invoke& call) {
    std::optional<std::string> path = get_log_file_path(get_app_state(call.app()));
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
static_assert(names_are_unique(), "two commands of the table share a name");

// How many of the table's names are `length` bytes long.
constexpr std::size_t count_of_length(std::size_t length) {
    std::size_t count = 0;
    for (const Command& command : k_commands) {
        count += command.name.size() == length ? 1U : 0U;
    }
    return count;
}

constexpr std::size_t longest_name() {
    std::size_t longest = 0;
    for (const Command& command : k_commands) {
        longest = command.name.size() > longest ? command.name.size() : longest;
    }
    return longest;
}

constexpr std::size_t count_lengths() {
    std::size_t count = 0;
    for (std::size_t length = 1; length <= longest_name(); ++length) {
        count += count_of_length(length) != 0 ? 1U : 0U;
    }
    return count;
}

// The distinct lengths of the table's names, shortest first.
constexpr auto k_lengths = [] {
    std::array<std::size_t, count_lengths()> lengths{};
    std::size_t at = 0;
    for (std::size_t length = 1; length <= longest_name(); ++length) {
        if (count_of_length(length) != 0) {
            lengths[at++] = length;
        }
    }
    return lengths;
}();
static_assert(count_of_length(0) == 0, "every command has a name");

// The table's rows whose names are `length` bytes long, in table order.
template <std::size_t length>
constexpr auto k_rows_of_length = [] {
    std::array<Command, count_of_length(length)> rows{};
    std::size_t at = 0;
    for (const Command& command : k_commands) {
        if (command.name.size() == length) {
            rows[at++] = command;
        }
    }
    return rows;
}();

// The handler of the command named `name`, whose length is the constant `length`; `I` counts
// the table's names of that length. With the length and the candidates known at compile time,
// each comparison is a few word compares in place.
template <std::size_t length, std::size_t... I>
CommandHandler match_rows(const char* name, std::index_sequence<I...>) noexcept {
    constexpr const auto& rows = k_rows_of_length<length>;
    const std::string_view text(name, length);
    CommandHandler found = nullptr;
    // Stops at the first row that matches.
    (void)((rows[I].name == text ? (found = rows[I].handler, true) : false) || ...);
    return found;
}

template <std::size_t length> CommandHandler match_of_length(const char* name) noexcept {
    return match_rows<length>(name, std::make_index_sequence<k_rows_of_length<length>.size()>{});
}

// A switch on the name's length, generated from the table: `I` counts the distinct lengths, and
// a name is compared only with the names of its own length.
template <std::size_t... I>
CommandHandler match_by_length(std::string_view name, std::index_sequence<I...>) noexcept {
    CommandHandler found = nullptr;
    (void)((name.size() == k_lengths[I] ? (found = match_of_length<k_lengths[I]>(name.data()), true)
                                        : false) ||
           ...);
    return found;
}

} // namespace

std::span<const Command> commands() noexcept {
    return k_commands;
}

CommandHandler find_command(std::string_view name) noexcept {
    return match_by_length(name, std::make_index_sequence<k_lengths.size()>{});
}

bool dispatch_command(sarvo::Invoke& call) {
    CommandHandler handler = find_command(call.command());
    if (handler == nullptr) {
        return false;
    }
    handler(call);
    return true;
}

} // namespace brindlow
