#include "sarvo/core/window.hpp"

#include "sarvo/core/app.hpp"
#include "sarvo/core/app_inner.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace sarvo {

OwnedImage window_system_icon(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    OwnedImage picture;
    if (width <= k_max_window_icon_side && height <= k_max_window_icon_side) {
        picture.rgba.assign(rgba, rgba + std::size_t{width} * height * 4);
        picture.width = width;
        picture.height = height;
        return picture;
    }
    // The longer side becomes the largest one taken, the other keeps the ratio (at least 1).
    const std::uint64_t longer = std::max(width, height);
    auto scaled = [&](std::uint32_t side) {
        return static_cast<std::uint32_t>(std::max<std::uint64_t>(
            1, (side * std::uint64_t{k_max_window_icon_side} + longer / 2) / longer));
    };
    picture.width = scaled(width);
    picture.height = scaled(height);
    picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);

    // Source column x falls in picture column column_of[x]; the blocks tile the source exactly.
    std::vector<std::uint32_t> column_of(width);
    for (std::uint32_t column = 0; column < picture.width; ++column) {
        const auto from = static_cast<std::uint32_t>(std::uint64_t{column} * width / picture.width);
        const auto to =
            static_cast<std::uint32_t>(std::uint64_t{column + 1} * width / picture.width);
        std::fill(column_of.begin() + from, column_of.begin() + to, column);
    }
    // Per picture column of the row being made: the alpha-weighted colour sums, the alpha sum
    // and the number of source pixels.
    struct Sums {
        std::uint64_t red = 0, green = 0, blue = 0, alpha = 0, count = 0;
    };
    std::vector<Sums> sums(picture.width);
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        const auto from = static_cast<std::uint32_t>(std::uint64_t{row} * height / picture.height);
        const auto to =
            static_cast<std::uint32_t>(std::uint64_t{row + 1} * height / picture.height);
        std::fill(sums.begin(), sums.end(), Sums{});
        for (std::uint32_t y = from; y < to; ++y) {
            const std::uint8_t* pixel = rgba + std::size_t{y} * width * 4;
            for (std::uint32_t x = 0; x < width; ++x, pixel += 4) {
                Sums& block = sums[column_of[x]];
                const std::uint32_t alpha = pixel[3];
                block.red += std::uint64_t{pixel[0]} * alpha;
                block.green += std::uint64_t{pixel[1]} * alpha;
                block.blue += std::uint64_t{pixel[2]} * alpha;
                block.alpha += alpha;
                ++block.count;
            }
        }
        std::uint8_t* out = picture.rgba.data() + std::size_t{row} * picture.width * 4;
        for (const Sums& block : sums) {
            // Rounded to the nearest value; a fully transparent block is transparent black.
            auto colour = [&](std::uint64_t sum) {
                return block.alpha == 0
                           ? std::uint8_t{0}
                           : static_cast<std::uint8_t>((sum + block.alpha / 2) / block.alpha);
            };
            out[0] = colour(block.red);
            out[1] = colour(block.green);
            out[2] = colour(block.blue);
            out[3] = static_cast<std::uint8_t>((block.alpha + block.count / 2) / block.count);
            out += 4;
        }
    }
    return picture;
}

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
    if (app->runtime->is_main_thread()) {
        if (app->shut_down.load() || !entry->native) {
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
    spec.init_scripts = app->context.page_api_scripts;
    const std::vector<std::string>& plugin_scripts = app->plugins.page_scripts();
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
    if (app->runtime->is_main_thread()) {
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
