#include "brindlow/signin/handoff_commands.hpp"

#include "brindlow/workspace/app_urls.hpp"
#include "brindlow/workspace/logger.hpp"

#include <utility>

namespace brindlow {

namespace {

// The one builder of the record: the command's answer and its written form.
sarvo::OrderedJson auth_handoff_json(const std::optional<AuthHandoff>& handoff) {
    if (!handoff) {
        return nullptr;
    }
    sarvo::OrderedJson object = sarvo::OrderedJson::object();
    object["token"] = handoff->token;
    object["next"] = handoff->next;
    return object;
}

} // namespace

std::string serialize_auth_handoff(const std::optional<AuthHandoff>& handoff) {
    return sarvo::write_compact(auth_handoff_json(handoff));
}

sarvo::OrderedJson consume_auth_handoff(const sarvo::AppHandle& app, SigninState& state) {
    std::optional<AuthHandoff> taken;
    {
        auto pending = state.pending_handoff.lock();
        if (pending.poisoned()) {
            return nullptr;
        }
        taken = std::exchange(*pending, std::nullopt);
    }
    // The token stays out of the log; only whether there was a handoff and where it leads.
    write_log(app, "INFO", "main", "ipc consume auth handoff",
              sarvo::Json{{"hasHandoff", taken.has_value()},
                          {"next", taken ? sarvo::Json(taken->next) : sarvo::Json(nullptr)}});
    return auth_handoff_json(taken);
}

sarvo::Status clear_auth_handoff(const sarvo::AppHandle& app, SigninState& state) {
    auto pending = state.pending_handoff.lock();
    if (pending.poisoned()) {
        return sarvo::fail("Failed to clear desktop auth handoff state");
    }
    const bool had_handoff = pending->has_value();
    pending->reset();
    // Logged while the lock is held; the logger's own lock is always the innermost.
    write_log(app, "INFO", "main", "ipc clear auth handoff",
              sarvo::Json{{"hadHandoff", had_handoff}});
    return {};
}

sarvo::Result<std::string> get_auth_start_url(const sarvo::AppHandle& app,
                                              const WorkspaceState& state) {
    write_log(app, "INFO", "main", "ipc get auth start url");
    auto url = build_app_url(state.start_url, "/auth/desktop-start");
    if (!url) {
        return sarvo::fail(std::move(url.error()));
    }
    write_log(app, "INFO", "main", "resolved auth start url", sarvo::Json{{"authStartUrl", *url}});
    return url;
}

} // namespace brindlow
