// The builder: the application's registrations, checked and turned into an App whose plugins
// have started.

#include "app_inner.hpp"
#include "runtime.hpp"
#include "sarvo/core/app.hpp"
#include "sarvo/core/plugin.hpp"

#include <exception>
#include <utility>

namespace sarvo {

struct Builder::Registrations {
    detail::AppHandlers handlers;
    std::vector<std::unique_ptr<Plugin>> plugins;
    detail::StateTable states;
    std::optional<std::string> error; // the first invalid registration
};

// The build's halves live here, with the builder: only a program that builds an application
// needs a backend's `create_runtime`.
Status detail::AppInner::create_runtime() {
    try {
        m_runtime = sarvo::create_runtime(*this, m_context);
    } catch (...) {
        return fail("the backend could not start: " + caught_exception_text());
    }
    if (!m_runtime) {
        return fail("the backend could not start");
    }
    return {};
}

Status detail::AppInner::start() {
    if (Status started = m_plugins.initialize(handle(), m_context); !started) {
        return started;
    }
    // The display last: a launch that the single-instance plugin handed to a running instance
    // has ended above without one, and a program that cannot show windows fails here, before
    // its loop.
    try {
        return m_runtime->start();
    } catch (...) {
        return fail(caught_exception_text());
    }
}

Builder::Builder() : m_reg(std::make_unique<Registrations>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> handler) {
    m_reg->handlers.menu = std::move(handler);
    return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    if (!plugin) {
        if (!m_reg->error) {
            m_reg->error = "a null plugin was registered";
        }
        return *this;
    }
    for (const auto& existing : m_reg->plugins) {
        if (existing->name() == plugin->name() && !m_reg->error) {
            m_reg->error = "the plugin `" + plugin->name() + "` is registered twice";
        }
    }
    m_reg->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::manage_erased(const std::type_info& type, std::shared_ptr<void> state) {
    if (!state) {
        if (!m_reg->error) {
            m_reg->error = std::string("managed state of type ") + type.name() + " is null";
        }
        return *this;
    }
    if (!m_reg->states.add(type, std::move(state)) && !m_reg->error) {
        m_reg->error = std::string("state of type ") + type.name() + " is already managed";
    }
    return *this;
}

Builder& Builder::invoke_handler(std::function<bool(Invoke&)> handler) {
    m_reg->handlers.invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(std::function<Status(App&)> hook) {
    m_reg->handlers.setup = std::move(hook);
    return *this;
}

Result<App> Builder::build(Context context) {
    if (!m_reg) {
        return fail("this builder has already built its application");
    }
    std::unique_ptr<Registrations> reg = std::move(m_reg);
    if (reg->error) {
        return fail(*reg->error);
    }
    if (!context.authority) {
        return fail("the application context has no access authority");
    }
    auto inner = std::make_shared<detail::AppInner>(
        std::move(context), detail::PluginSet(std::move(reg->plugins)), std::move(reg->states),
        std::move(reg->handlers));
    if (Status made = inner->create_runtime(); !made) {
        return fail(std::move(made.error()));
    }
    App app(inner);
    // On a failure `app` going out of scope stops the plugins that did start.
    if (Status started = inner->start(); !started) {
        return fail(std::move(started.error()));
    }
    return app;
}

void Builder::run(Context context) {
    Result<App> app = build(std::move(context));
    if (!app) {
        exit_with_run_failure(app.error());
    }
    app->run();
}

} // namespace sarvo
