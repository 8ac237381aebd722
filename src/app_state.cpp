#include "src/app_state.hpp"

namespace brindlow {

AppState& get_app_state(const sarvo::AppHandle& app) {
    return app.state<AppState>();
}

} // namespace brindlow
