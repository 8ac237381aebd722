#pragma once

// The interface of a shell facility (single instance, opener, deep link).

#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/context.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sarvo {

class Invoke;

// A facility registered with `Builder::plugin`. The shell owns it for the life of the app.
class Plugin {
public:
    virtual ~Plugin() = default;

    // The facility's name: its built-in commands are "plugin:" + name + "|" + command.
    virtual std::string name() const = 0;

    // Called inside `Builder::build`, in registration order, before the event loop runs. A
    // failure makes `build` fail with its text.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): an overrider may keep its handle
    [[nodiscard]] virtual Status initialize(AppHandle app, const Context& context) {
        (void)app;
        (void)context;
        return {};
    }

    // Scripts run at the start of every document of every window, after the shell's own and
    // before the window's own initialization scripts.
    virtual std::vector<std::string> page_scripts() const { return {}; }

    // A page call of "plugin:" + name() + "|" + command that passed the access check, on the
    // main thread. Answers whether the facility provides the command (and then it has answered
    // the call); a command it does not provide is rejected by the shell.
    virtual bool handle_command(std::string_view command, Invoke& call) {
        (void)command;
        (void)call;
        return false;
    }

    // On the main thread, when the event loop is ready, before the setup hook.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): an overrider may keep its handle
    virtual void on_ready(AppHandle app) { (void)app; }

    // When the event loop has ended (on the thread that ran it), or when the app is destroyed
    // without having run. Stops the facility's threads and releases every AppHandle it holds.
    virtual void on_exit() {}
};

} // namespace sarvo
