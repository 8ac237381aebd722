// The invoke path of every page call, the same for every backend: the access check first, then
// the shell's built-in commands or the application's dispatcher.

#include "app_inner.hpp"
#include "sarvo/core/invoke.hpp"
#include "sarvo/core/plugin.hpp"

#include <exception>
#include <string>
#include <utility>

namespace sarvo::detail {

void AppInner::on_page_call(PageCall call) {
    // The access check comes first: a refused call reads no argument and reaches no handler.
    // Without an authority, or when it throws, the call is refused.
    Status allowed;
    try {
        allowed = m_context.authority
                      ? m_context.authority->check(CallSite{call.command, call.window_label,
                                                            call.webview_label, call.page_url})
                      : access_refusal(call.command);
    } catch (...) {
        report_caught_failure("the access check of `" + call.command + "`");
        allowed = access_refusal(call.command);
    }
    if (!allowed) {
        if (call.reply) {
            call.reply(false, AnswerValue::text(allowed.error()));
        }
        return;
    }
    Window window;
    if (auto entry = call.window_closed ? nullptr : m_windows.find(call.window_label)) {
        window = window_handle(std::move(entry));
    } else {
        // The window closed while its call was on the way: a handle that answers "closed".
        auto detached = std::make_shared<WindowEntry>(std::string(call.window_label));
        detached->open.store(false);
        window = window_handle(std::move(detached));
    }
    // The backend's responder becomes the call's as it is, with no function object of the core's
    // around it.
    Invoke invoke(std::move(call.command), handle(), std::move(window), std::move(call.payload),
                  std::move(call.reply));
    try {
        dispatch(invoke);
    } catch (...) {
        // Passed on to the page as the call's rejection.
        invoke.reject("Command " + invoke.command() + " failed: " + caught_exception_text());
    }
}

void AppInner::dispatch(Invoke& call) {
    const std::string& name = call.command();
    if (name.rfind("plugin:", 0) == 0) {
        if (!dispatch_builtin(call) && !call.answered()) {
            call.reject("Command " + name + " is not provided by this shell");
        }
        return;
    }
    bool handled = m_handlers.invoke && m_handlers.invoke(call);
    if (!call.answered()) {
        call.reject(handled ? "Command " + name + " returned without an answer"
                            : "Command " + name + " not found");
    }
}

bool AppInner::dispatch_builtin(Invoke& call) {
    std::string_view rest = std::string_view(call.command()).substr(7);
    std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
        return false;
    }
    std::string_view group = rest.substr(0, bar);
    std::string_view command = rest.substr(bar + 1);
    if (group == "app") {
        if (command == "name") {
            call.resolve(Json(m_context.package.name));
            return true;
        }
        if (command == "version") {
            call.resolve(Json(to_string(m_context.package.version)));
            return true;
        }
        if (command == "identifier") {
            call.resolve(Json(m_context.config.identifier));
            return true;
        }
        return false;
    }
    Plugin* plugin = m_plugins.find(group);
    return plugin != nullptr && plugin->handle_command(command, call);
}

} // namespace sarvo::detail
