/*
 * Gives the ShellState that the application holds as its state, by reference.
 */
#include "brindlow/shell/shell_state.hpp"

namespace brindlow {

// Hands back the application's own ShellState, so every caller shares one instance and its locks.
ShellState& get_shell_state(const sarvo::AppHandle& app) {
    return app.state<ShellState>();
}

} // namespace brindlow
