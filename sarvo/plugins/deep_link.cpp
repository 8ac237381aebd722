/*
 * Turns launch arguments into deep links. The arguments are captured at construction. `initialize`
 * reads the configured schemes and keeps the arguments that parse as URLs of one of them;
 * `get_current` returns a copy of those. `m_app` is set by `initialize` and cleared by `on_exit`
 * under the mutex. `emit_new_urls` copies the handle under that mutex, then emits outside it.
 * Registration commands are answered with a rejection.
 */
#include "sarvo/plugins/deep_link.hpp"

#include "process_arguments.hpp"
#include "sarvo/base/json.hpp"
#include "sarvo/core/invoke.hpp"

#include <algorithm>
#include <iterator>

namespace sarvo::plugins {

namespace {

// This process's arguments after the program path.
std::vector<std::string> launch_arguments() {
    // The first element is the program path; the list is empty when the command line could not be
    // read.
    std::vector<std::string> args = detail::own_arguments();
    if (!args.empty()) {
        args.erase(args.begin());
    }
    return args;
}

// config.plugins["deep-link"]["desktop"]["schemes"], lower-cased as URL parsing gives schemes.
std::vector<std::string> configured_schemes(const Json& plugins) {
    std::vector<std::string> schemes;
    // Any level that is missing or not an object yields no schemes, and then no launch argument is
    // kept.
    if (!plugins.is_object()) {
        return schemes;
    }
    auto deep_link = plugins.find("deep-link");
    if (deep_link == plugins.end() || !deep_link->is_object()) {
        return schemes;
    }
    auto desktop = deep_link->find("desktop");
    if (desktop == deep_link->end() || !desktop->is_object()) {
        return schemes;
    }
    auto list = desktop->find("schemes");
    if (list == desktop->end()) {
        return schemes;
    }
    auto add = [&schemes](const Json& value) {
        if (value.is_string()) {
            std::string scheme = value.get<std::string>();
            std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) {
                // ASCII-only: 'M' (77) becomes 'm' (109). Bytes outside A–Z, including UTF-8
                // bytes, stay as they are; the unsigned char parameter keeps them non-negative.
                return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            });
            schemes.push_back(std::move(scheme));
        }
    };
    // Accepts an array or a single value; non-strings are ignored. For example, ["MyApp", 3] gives
    // {"myapp"} and "MyApp" alone gives the same.
    if (list->is_array()) {
        for (const Json& value : *list) {
            add(value);
        }
    } else {
        add(*list);
    }
    return schemes;
}

} // namespace

DeepLink::DeepLink() : m_launch_args(launch_arguments()) {}

DeepLink::DeepLink(std::vector<std::string> launch_args) : m_launch_args(std::move(launch_args)) {}

Status DeepLink::initialize(AppHandle app, const Context& context) {
    m_schemes = configured_schemes(context.config.plugins);
    // Cleared so that a repeated `initialize` does not keep links from the previous run.
    m_current.clear();
    for (const std::string& arg : m_launch_args) {
        // Arguments that do not parse, such as flags, are skipped. The scheme must equal a
        // configured one exactly.
        Result<url::Url> parsed = url::parse(arg);
        if (!parsed) {
            continue;
        }
        if (std::find(m_schemes.begin(), m_schemes.end(), parsed->scheme) != m_schemes.end()) {
            m_current.push_back(std::move(*parsed));
        }
    }
    // Only `m_app` is guarded. The schemes and links above are written without the lock.
    std::lock_guard lock(m_mutex);
    m_app = std::move(app);
    return {};
}

bool DeepLink::handle_command(std::string_view command, Invoke& call) {
    // This platform has no run-time scheme registration: schemes come with the package.
    if (command == "register" || command == "unregister" || command == "is_registered") {
        call.reject("unsupported platform");
        // True tells the caller the command was answered; every other command returns false.
        return true;
    }
    return false;
}

void DeepLink::on_exit() {
    std::lock_guard lock(m_mutex);
    // An empty handle makes later `emit_new_urls` calls fail instead of using the ended app.
    m_app = AppHandle();
}

Result<std::optional<std::vector<url::Url>>> DeepLink::get_current() const {
    if (m_current.empty()) {
        // An empty optional, not an empty vector, when nothing matched; this never fails.
        return std::optional<std::vector<url::Url>>();
    }
    return std::optional<std::vector<url::Url>>(m_current);
}

std::vector<std::string> DeepLink::schemes() const {
    return m_schemes;
}

Status DeepLink::emit_new_urls(const std::vector<url::Url>& urls) const {
    Json list = Json::array();
    for (const url::Url& link : urls) {
        list.push_back(link.href());
    }
    AppHandle app;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock so that the emit itself runs without holding it.
        app = m_app;
    }
    if (!app) {
        return fail("the application is not running");
    }
    return app.emit(std::string(k_deep_link_event), write_compact(list));
}

} // namespace sarvo::plugins
