#pragma once

// Start-up: the registrations with the shell and `run`, the application's entry point.

#include "brindlow/app/app_state.hpp"
#include "brindlow/app/startup_thread.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/plugins/single_instance.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindlow {

// What the registrations may differ in: the shipped program takes the defaults; scenario tests
// give a socket folder of their own and the launch arguments they want.
struct RegistrationOptions {
    sarvo::plugins::SingleInstanceOptions single_instance;
    // The arguments after the program path that the deep-link facility reads; by default this
    // process's own.
    std::optional<std::vector<std::string>> launch_args;
};

// A fresh builder with every registration in start-up order: the menu-event handler, single
// instance (its second-launch callback owns `scheme`, a copy of the state's protocol), the
// opener with link-click interception, deep link, `state` as managed state, the command
// dispatcher and the setup hook.
sarvo::Builder register_app(std::shared_ptr<AppState> state, std::string scheme,
                            RegistrationOptions options = {});

// The one AppState of the run: the two settings, the loopback host, a fresh bridge state value,
// and the four other changeable fields empty with unpoisoned locks.
std::shared_ptr<AppState> make_app_state(StartSettings settings);

// The whole start-up with the given steps: environment, AppState, registrations, the context on
// the start-up thread, then the shell's event loop, which ends the process.
[[noreturn]] void run_with(const StartupSteps& steps);

// The application's entry point: `run_with` the shipped steps. Main thread only; never returns
// (the event loop ends the process).
[[noreturn]] void run();

} // namespace brindlow

// The application library's entry point under the library's name.
namespace brindlow_desktop_sarvo_lib = brindlow;
