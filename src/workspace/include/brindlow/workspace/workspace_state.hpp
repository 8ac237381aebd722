#pragma once

// The workspace half's part of the application state: the two settings and the log file. Created
// once at start-up as part of the application's one state record, and found by its own type.

#include "brindlow/workspace/app_urls.hpp"
#include "sarvo/base/poison_lock.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"

#include <optional>
#include <string>

namespace brindlow {

// Asked when the main window is about to be created: the URL text it opens at instead of
// "/login", nothing for "/login", or an error text that stops the creation. Any thread; called
// with no lock of the state held.
using MainWindowPage = sarvo::Result<std::optional<std::string>> (*)(const sarvo::AppHandle& app);

struct WorkspaceState {
    WorkspaceState(std::string protocol_word, std::string start_url_text,
                   MainWindowPage first_page_hook = nullptr)
        : protocol(std::move(protocol_word)), start_url(std::move(start_url_text)),
          main_window_page(first_page_hook) {}

    // The URL-scheme word that sign-in return links must use; never empty, never padded.
    const std::string protocol;
    // The service's start URL as configured (checked only where an application URL is built).
    const std::string start_url;
    // The rule every `next` path of a sign-in handoff passes, its pages parsed once.
    const NextPathRule next_path_rule;
    // Where a new main window opens when a part above the workspace wants another first page than
    // "/login" (the sign-in's desktop-bridge page); null when nothing does.
    const MainWindowPage main_window_page;

    // The diagnostic log file, set once when the logger starts. Always the innermost lock, held
    // only to copy the path.
    sarvo::PoisonLock<std::optional<std::string>> log_path;
};

// The managed WorkspaceState of `app` (registered before the event loop starts, so always there).
WorkspaceState& get_workspace_state(const sarvo::AppHandle& app);

} // namespace brindlow
