/*
 * Owns the plugins and drives their start, readiness and stop. `initialize` counts in `m_started`
 * how many succeeded in order, and `stop` unwinds exactly those, newest first. Exceptions from a
 * plugin are caught: in `initialize` they become a failure, in `ready` and `stop` they are
 * reported and the loop goes on.
 */
#include "plugin_set.hpp"

#include "sarvo/base/failure.hpp"

#include <utility>

namespace sarvo::detail {

PluginSet::PluginSet(std::vector<std::unique_ptr<Plugin>> plugins)
    : m_plugins(std::move(plugins)) {}

Status PluginSet::initialize(const AppHandle& app, const Context& context) {
    for (const auto& plugin : m_plugins) {
        Status started;
        try {
            // An exception takes the same path as a returned failure.
            started = plugin->initialize(app, context);
        } catch (...) {
            started = fail(caught_exception_text());
        }
        if (!started) {
            return fail("failed to initialize plugin `" + plugin->name() + "`: " + started.error());
        }
        // Counted only after success, so the plugin that failed is not given `on_exit`.
        ++m_started;
    }
    // Reached only when every plugin started; after a failure, `m_page_scripts` stays empty.
    for (const auto& plugin : m_plugins) {
        for (auto& script : plugin->page_scripts()) {
            m_page_scripts.push_back(std::move(script));
        }
    }
    return {};
}

void PluginSet::ready(const AppHandle& app) {
    for (const auto& plugin : m_plugins) {
        try {
            plugin->on_ready(app);
        } catch (...) {
            // A facility that cannot get ready is no reason to stop the application.
            report_caught_failure("getting the plugin `" + plugin->name() + "` ready");
        }
    }
}

void PluginSet::stop() {
    // With `m_started` at 3, plugins 2, 1 and 0 are stopped; the count ends at 0, so later calls
    // do nothing.
    for (; m_started > 0; --m_started) {
        Plugin& plugin = *m_plugins[m_started - 1];
        try {
            plugin.on_exit();
        } catch (...) {
            report_caught_failure("stopping the plugin `" + plugin.name() + "`");
        }
    }
}

Plugin* PluginSet::find(std::string_view name) const {
    for (const auto& plugin : m_plugins) {
        // Linear scan; when names repeat, the earliest registered plugin wins.
        if (plugin->name() == name) {
            return plugin.get();
        }
    }
    return nullptr;
}

std::vector<Plugin*> PluginSet::list() const {
    std::vector<Plugin*> result;
    result.reserve(m_plugins.size());
    for (const auto& plugin : m_plugins) {
        result.push_back(plugin.get());
    }
    return result;
}

} // namespace sarvo::detail
