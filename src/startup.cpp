/*
 * Wires the application together and runs it: `register_app` puts the menu handler, the
 * single-instance callback, the opener, the deep-link plugin, the shared state, the command
 * dispatcher and setup into one builder. `run_with` reads the start settings, makes the state with
 * a fresh bridge state value, builds the context on a start-up thread of its own and then hands
 * that context to the builder's run.
 */
#include "brindlow/app/startup.hpp"

#include "brindlow/app/dispatcher.hpp"
#include "brindlow/app/setup_app.hpp"
#include "brindlow/signin/auth_bridge.hpp"
#include "brindlow/signin/auth_return.hpp"
#include "brindlow/workspace/menu.hpp"
#include "config/config.hpp"
#include "sarvo/plugins/deep_link.hpp"
#include "sarvo/plugins/opener.hpp"

namespace brindlow {
sarvo::Builder register_app(std::shared_ptr<AppState> state, std::string scheme,
                            RegistrationOptions options) {
    sarvo::Builder builder;
    builder.on_menu_event(handle_menu_event);
    builder.plugin(std::make_unique<sarvo::plugins::SingleInstance>(
        [scheme = std::move(scheme)](const sarvo::AppHandle& app,
                                     const std::vector<std::string>& args, const std::string& cwd) {
            handle_second_launch(app, scheme, args, cwd);
        },
        std::move(options.single_instance)));
    builder.plugin(std::make_unique<sarvo::plugins::Opener>(true));
    // The deep-link plugin gets the launch arguments only when the options carry them; otherwise
    // it is built with none.
    builder.plugin(options.launch_args
                       ? std::make_unique<sarvo::plugins::DeepLink>(std::move(*options.launch_args))
                       : std::make_unique<sarvo::plugins::DeepLink>());
    manage_app_state(builder, std::move(state));
    builder.invoke_handler(dispatch_command);
    builder.setup(setup_app);
    return builder;
}

std::shared_ptr<AppState> make_app_state(StartSettings settings) {
    // The first bridge state value is drawn here, once per process; `new_bridge_state` stops the
    // process when the random source cannot be read.
    return std::make_shared<AppState>(std::move(settings.protocol), std::move(settings.start_url),
                                      new_bridge_state());
}

void run_with(const StartupSteps& steps) {
    std::shared_ptr<AppState> state = make_app_state(read_start_settings());
    // The second-launch callback keeps a copy of the scheme word of its own.
    std::string scheme = state->protocol;
    sarvo::Builder builder = register_app(std::move(state), std::move(scheme));
    sarvo::Context context = build_context_on_startup_thread(steps);
    builder.run(std::move(context));
}

void run() {
    // The default steps build the context with `build_app_context` on a thread made by
    // `pthread_create`.
    run_with({build_app_context, pthread_create});
}

} // namespace brindlow
