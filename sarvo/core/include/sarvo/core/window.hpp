#pragma once

// Windows of the application: a builder that opens one window with one web view, and a cheap
// handle to an open window. Windows are owned by the shell and kept in its registry by label;
// at most one window exists per label.

#include "sarvo/base/result.hpp"
#include "sarvo/core/window_types.hpp"
#include "sarvo/url/url.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sarvo {

class AppHandle;

namespace detail {
class AppInner;
struct WindowEntry;
} // namespace detail

// A handle to one window: cheap to copy, usable from any thread. Every request is carried out on
// the main thread: called there, it runs at once and answers the native result; called on
// another thread, it is handed to the main thread and answers only whether it was delivered.
// A window that has closed answers an error text.
class Window {
public:
    Window() = default;

    // The label the window was built with.
    const std::string& label() const;
    // False once the window has closed (or for a default-constructed handle).
    bool is_open() const;

    // Loads `url` in the window's web view.
    [[nodiscard]] Status navigate(const url::Url& url) const;
    // Evaluates `script` in the top-level document; no result comes back.
    [[nodiscard]] Status eval(std::string script) const;
    [[nodiscard]] Status show() const;
    [[nodiscard]] Status unminimize() const;
    [[nodiscard]] Status set_focus() const;
    // Sets the inner (content) size in logical points.
    [[nodiscard]] Status set_inner_size(LogicalSize size) const;
    // Asks the window to close; it leaves the registry once it has closed.
    [[nodiscard]] Status close() const;

    bool operator==(const Window& other) const { return m_entry == other.m_entry; }

private:
    friend class detail::AppInner;
    Window(std::shared_ptr<detail::AppInner> app, std::shared_ptr<detail::WindowEntry> entry)
        : m_app(std::move(app)), m_entry(std::move(entry)) {}

    std::shared_ptr<detail::AppInner> m_app;
    std::shared_ptr<detail::WindowEntry> m_entry;
};

// Describes one window to open: label and external URL first, then the settings, then `build`.
// The URL is loaded unchanged from the network. Settings left out keep the shell's defaults.
class WindowBuilder {
public:
    WindowBuilder(const AppHandle& app, std::string label, url::Url external_url);

    WindowBuilder& title(std::string title);
    // Added after earlier ones; each runs at the start of every document, top-level frame only,
    // after the shell's and the plugins' scripts and before the page's own.
    WindowBuilder& initialization_script(std::string script);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    WindowBuilder& always_on_top(bool on);
    // The window's own icon; without one the window gets a copy of the context's default icon.
    WindowBuilder& icon(OwnedImage image);

    // Opens the window. On the main thread directly; from another thread the build is handed to
    // the main thread and waited for. Fails with a text when the label is in use ("a window with
    // the label `main` already exists"), when the event loop no longer takes tasks, when the
    // loop has not started yet, or when the backend refuses.
    [[nodiscard]] Result<Window> build();

private:
    std::shared_ptr<detail::AppInner> m_app;
    std::string m_label;
    url::Url m_url;
    std::string m_title;
    std::vector<std::string> m_scripts;
    std::optional<LogicalSize> m_inner_size;
    std::optional<LogicalSize> m_min_inner_size;
    bool m_always_on_top = false;
    std::optional<OwnedImage> m_icon;
};

} // namespace sarvo
