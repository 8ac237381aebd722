#include "brindlow/app/app_state.hpp"

#include "config/config.hpp"
#include "sarvo/base/unicode.hpp"
#include "sarvo/base/utf8.hpp"

#include <cstdlib>

namespace brindlow {

std::string read_setting(std::string_view name, std::string_view fallback) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !sarvo::is_valid_utf8(value)) {
        return std::string(fallback);
    }
    std::string_view trimmed = sarvo::trim_white_space(value);
    return std::string(trimmed.empty() ? fallback : trimmed);
}

StartSettings read_start_settings() {
    // Sign-in return links use the deep-link facility's scheme unless the environment says
    // otherwise; the default start URL is the service's sign-in page, the frontend URL.
    std::string protocol = read_setting(k_protocol_variable, k_deep_link_scheme);
    std::string start_url = read_setting(k_start_url_variable, k_frontend_url);
    return {std::move(protocol), std::move(start_url)};
}

sarvo::Builder& manage_app_state(sarvo::Builder& builder, std::shared_ptr<AppState> state) {
    // Three handles on the one object; each half is found by its own type.
    builder.manage(std::shared_ptr<WorkspaceState>(state));
    builder.manage(std::shared_ptr<SigninState>(state));
    return builder.manage(std::move(state));
}

AppState& get_app_state(const sarvo::AppHandle& app) {
    return app.state<AppState>();
}

} // namespace brindlow
