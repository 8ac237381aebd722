#include "brindlow/signin/auth_return.hpp"

#include "brindlow/signin/signin_state.hpp"
#include "brindlow/workspace/app_urls.hpp"
#include "brindlow/workspace/logger.hpp"
#include "brindlow/workspace/windows.hpp"
#include "brindlow/workspace/workspace_state.hpp"
#include "sarvo/base/json.hpp"
#include "sarvo/url/url.hpp"

#include <utility>

namespace brindlow {

namespace {

sarvo::Json next_meta(const AuthHandoff& handoff) {
    return sarvo::Json{{"next", handoff.next}};
}

void focus_main_window_if_open(const sarvo::AppHandle& app) {
    if (auto window = app.get_window(k_main_window_label)) {
        focus_window(*window);
    }
}

} // namespace

sarvo::Status apply_desktop_auth_return(const sarvo::AppHandle& app, AuthHandoff handoff) {
    SigninState& state = get_signin_state(app);
    // Every handoff the page can take passes here, whoever built it: its `next` never leads the
    // page off the service.
    handoff.next = get_workspace_state(app).next_path_rule.normalize(handoff.next);
    {
        // The duplicate test and the marker update share one hold, so of two concurrent
        // applications of one token exactly one goes on.
        auto marker = state.last_auth_token.lock();
        if (marker.poisoned()) {
            return sarvo::fail("Failed to access previous auth handoff");
        }
        if (*marker == handoff.token) {
            write_log(app, "INFO", "main", "ignoring duplicate desktop auth return",
                      next_meta(handoff));
            focus_main_window_if_open(app);
            return {};
        }
        *marker = handoff.token;
    }
    {
        auto pending = state.pending_handoff.lock();
        if (pending.poisoned()) {
            return sarvo::fail("Failed to store auth handoff");
        }
        *pending = handoff;
    }
    write_log(app, "INFO", "main", "applying desktop auth return", next_meta(handoff));

    // No lock is held from here on: the window work may wait for the main thread.
    auto window = ensure_main_window(app);
    if (!window) {
        return sarvo::fail(std::move(window.error()));
    }
    auto text = build_desktop_bridge_url(get_workspace_state(app).start_url, handoff.next);
    if (!text) {
        return sarvo::fail(std::move(text.error()));
    }
    auto url = sarvo::url::parse(*text);
    if (!url) {
        return sarvo::fail(std::move(url.error()));
    }
    if (auto navigated = window->navigate(*url); !navigated) {
        // The page never got this token, so a later return with it may try again; a marker
        // that meanwhile holds another token stays.
        auto marker = state.last_auth_token.lock();
        if (!marker.poisoned() && *marker == handoff.token) {
            marker->reset();
        }
        return sarvo::fail(std::move(navigated.error()));
    }
    focus_window(*window);
    return {};
}

void apply_bridged_auth_return(const sarvo::AppHandle& app, AuthHandoff handoff) {
    // Every caller ignores the result: a failure leaves the main window where it is.
    (void)apply_desktop_auth_return(app, std::move(handoff));
}

void handle_second_launch(const sarvo::AppHandle& app, std::string_view scheme,
                          const std::vector<std::string>& args, const std::string& /*cwd*/) {
    for (const std::string& arg : args) {
        if (auto handoff = parse_auth_return(arg, scheme)) {
            (void)apply_desktop_auth_return(app, std::move(*handoff));
            break;
        }
    }
    focus_main_window_if_open(app);
}

namespace {

// The event's links, or nothing when the payload is not a JSON array of absolute URL texts.
std::optional<std::vector<sarvo::url::Url>> deep_link_urls(std::string_view payload) {
    sarvo::Json parsed = sarvo::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) {
        return std::nullopt;
    }
    std::vector<sarvo::url::Url> urls;
    urls.reserve(parsed.size());
    for (const sarvo::Json& element : parsed) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        auto url = sarvo::url::parse(element.get_ref<const std::string&>());
        if (!url) {
            return std::nullopt;
        }
        urls.push_back(std::move(*url));
    }
    return urls;
}

} // namespace

void handle_deep_link_event(const sarvo::AppHandle& app, const sarvo::Event& event) {
    auto urls = deep_link_urls(event.payload);
    if (!urls) {
        return;
    }
    const std::string& scheme = get_workspace_state(app).protocol;
    for (const sarvo::url::Url& url : *urls) {
        if (auto handoff = parse_auth_return(url.serialize(), scheme)) {
            (void)apply_desktop_auth_return(app, std::move(*handoff));
        }
    }
}

} // namespace brindlow
