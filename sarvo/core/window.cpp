// Window handles and the window builder: requests carried out on the main thread, and the
// description of a window completed with the shell's and the plugins' scripts and an icon.

#include "sarvo/core/window.hpp"

#include "app_inner.hpp"
#include "sarvo/core/app.hpp"

#include <cstddef>
#include <utility>

namespace sarvo {

namespace {

const std::string k_no_label;

std::string closed_text(const std::string& label) {
    return "the window `" + label + "` is closed";
}

} // namespace

// ---- Window ---------------------------------------------------------------------------------

const std::string& Window::label() const {
    return m_entry ? m_entry->label : k_no_label;
}

bool Window::is_open() const {
    return m_entry && m_entry->open.load();
}

namespace {

// Carries one request out on the main thread: there at once with the native answer; from
// another thread posted, answering whether it was delivered.
template <class Request>
Status window_request(const std::shared_ptr<detail::AppInner>& app,
                      const std::shared_ptr<detail::WindowEntry>& entry, Request request) {
    if (!app || !entry) {
        return fail("the window handle refers to no window");
    }
    if (!entry->open.load()) {
        return fail(closed_text(entry->label));
    }
    if (app->runtime().is_main_thread()) {
        if (app->is_shut_down() || !entry->native) {
            return fail(closed_text(entry->label));
        }
        return request(*entry->native);
    }
    return app->post([entry, request] {
        if (entry->open.load() && entry->native) {
            (void)request(*entry->native);
        }
    });
}

} // namespace

Status Window::navigate(const url::Url& url) const {
    return window_request(m_app, m_entry, [url](NativeWindow& w) { return w.navigate(url); });
}

Status Window::eval(std::string script) const {
    return window_request(m_app, m_entry,
                          [script = std::move(script)](NativeWindow& w) { return w.eval(script); });
}

Status Window::show() const {
    return window_request(m_app, m_entry, [](NativeWindow& w) { return w.show(); });
}

Status Window::unminimize() const {
    return window_request(m_app, m_entry, [](NativeWindow& w) { return w.unminimize(); });
}

Status Window::set_focus() const {
    return window_request(m_app, m_entry, [](NativeWindow& w) { return w.focus(); });
}

Status Window::set_inner_size(LogicalSize size) const {
    return window_request(m_app, m_entry,
                          [size](NativeWindow& w) { return w.set_inner_size(size); });
}

Status Window::close() const {
    return window_request(m_app, m_entry, [](NativeWindow& w) { return w.close(); });
}

// ---- WindowBuilder --------------------------------------------------------------------------

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, url::Url external_url)
    : m_app(app.m_inner), m_label(std::move(label)), m_url(std::move(external_url)) {
    detail::check_handle(m_app);
}

WindowBuilder& WindowBuilder::title(std::string title) {
    m_title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::initialization_script(std::string script) {
    m_scripts.push_back(std::move(script));
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    m_inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    m_min_inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::always_on_top(bool on) {
    m_always_on_top = on;
    return *this;
}

WindowBuilder& WindowBuilder::icon(OwnedImage image) {
    m_icon = std::move(image);
    return *this;
}

Result<Window> WindowBuilder::build() {
    auto app = m_app;
    WindowSpec spec;
    spec.label = m_label;
    spec.url = m_url;
    spec.title = m_title;
    // The shell's scripts first, then the plugins' (in registration order), then the window's.
    spec.init_scripts = app->context().page_api_scripts;
    const std::vector<std::string>& plugin_scripts = app->plugins().page_scripts();
    spec.init_scripts.insert(spec.init_scripts.end(), plugin_scripts.begin(), plugin_scripts.end());
    spec.init_scripts.insert(spec.init_scripts.end(), m_scripts.begin(), m_scripts.end());
    spec.inner_size = m_inner_size;
    spec.min_inner_size = m_min_inner_size;
    spec.always_on_top = m_always_on_top;
    // The window's one copy of its icon is the picture the window system takes; the default
    // icon's picture is made once per process and copied from there.
    if (m_icon) {
        spec.icon = m_icon->rgba.size() == std::size_t{m_icon->width} * m_icon->height * 4
                        ? window_system_icon(m_icon->rgba.data(), m_icon->width, m_icon->height)
                        : *m_icon;
    } else if (const OwnedImage* fallback = app->default_icon_picture()) {
        spec.icon = *fallback;
    }
    if (app->runtime().is_main_thread()) {
        return app->build_window(std::move(spec));
    }
    const std::string what = "building the window `" + m_label + "`";
    return detail::run_on_main_and_wait<Result<Window>>(
        *app, what,
        [app, spec = std::move(spec)]() mutable { return app->build_window(std::move(spec)); },
        fail(std::string(detail::k_loop_gone)),
        [](std::string text) -> Result<Window> { return fail(std::move(text)); });
}

} // namespace sarvo
