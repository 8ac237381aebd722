/*
 * Gives the WorkspaceState held in the app handle's managed state.
 */
#include "brindlow/workspace/workspace_state.hpp"

namespace brindlow {

WorkspaceState& get_workspace_state(const sarvo::AppHandle& app) {
    return app.state<WorkspaceState>();
}

} // namespace brindlow
