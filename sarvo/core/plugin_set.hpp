#pragma once

// Private to sarvo_core: the application's plugins and how far their start got.

#include "sarvo/base/result.hpp"
#include "sarvo/core/plugin.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sarvo::detail {

// The registered plugins, in registration order. `initialize` runs inside the build, `ready` on
// the main thread, `stop` once at shutdown; every other member only reads and may be called
// from any thread.
class PluginSet {
public:
    PluginSet() = default;
    explicit PluginSet(std::vector<std::unique_ptr<Plugin>> plugins);

    // Initialises the plugins in order and stops at the first that fails ("failed to initialize
    // plugin `NAME`: " + its text); the ones that started are stopped by `stop`. Then gathers
    // the plugins' page scripts.
    [[nodiscard]] Status initialize(const AppHandle& app, const Context& context);
    // Main thread: tells each plugin the loop is ready; a plugin that throws is reported.
    void ready(const AppHandle& app);
    // Stops the plugins that started, the last one first; later calls do nothing.
    void stop();

    // The plugin named `name`, or null.
    Plugin* find(std::string_view name) const;
    std::vector<Plugin*> list() const;
    // Every plugin's page scripts, in registration order.
    const std::vector<std::string>& page_scripts() const { return m_page_scripts; }

private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::size_t m_started = 0; // the first m_started plugins were initialised and not stopped
    std::vector<std::string> m_page_scripts;
};

} // namespace sarvo::detail
