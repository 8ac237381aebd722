#include "brindlow/app/dispatcher.hpp"

#include "brindlow/app/app_state.hpp"
#include "brindlow/shell/general_commands.hpp"
#include "brindlow/shell/logger.hpp"
#include "brindlow/shell/windows.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/signin/handoff_commands.hpp"
#include "sarvo/base/json.hpp"

#include <optional>
#include <string>

namespace brindlow {

namespace {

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

} // namespace

CommandHandler find_command(std::string_view name) noexcept {
    // Compare only names of the same length; every comparison is of bytes in place.
    switch (name.size()) {
    case 11:
        if (name == "log_message") {
            return invoke_log_message;
        }
        if (name == "is_packaged") {
            return is_packaged;
        }
        break;
    case 13:
        if (name == "open_external") {
            return invoke_open_external;
        }
        if (name == "open_log_file") {
            return invoke_open_log_file;
        }
        break;
    case 15:
        if (name == "reveal_log_file") {
            return invoke_reveal_log_file;
        }
        if (name == "get_app_version") {
            return invoke_get_app_version;
        }
        break;
    case 17:
        if (name == "open_desktop_home") {
            return open_desktop_home;
        }
        if (name == "get_log_file_path") {
            return invoke_get_log_file_path;
        }
        if (name == "open_timer_window") {
            return invoke_open_timer_window;
        }
        break;
    case 18:
        if (name == "clear_auth_handoff") {
            return invoke_clear_auth_handoff;
        }
        if (name == "get_auth_start_url") {
            return invoke_get_auth_start_url;
        }
        break;
    case 19:
        if (name == "get_auth_bridge_url") {
            return invoke_get_auth_bridge_url;
        }
        if (name == "open_workspace_path") {
            return invoke_open_workspace_path;
        }
        break;
    case 20:
        if (name == "consume_auth_handoff") {
            return invoke_consume_auth_handoff;
        }
        break;
    case 29:
        if (name == "set_timer_window_content_size") {
            return invoke_set_timer_window_content_size;
        }
        break;
    default:
        break;
    }
    return nullptr;
}

bool dispatch_command(sarvo::Invoke& call) {
    CommandHandler handler = find_command(call.command());
    if (handler == nullptr) {
        return false;
    }
    handler(call);
    return true;
}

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

void open_desktop_home(sarvo::Invoke& call) {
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

void is_packaged(sarvo::Invoke& call) {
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

} // namespace brindlow
