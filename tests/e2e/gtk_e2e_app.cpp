// The program the GTK end-to-end tests run: the real shell core on the real GTK backend, with
// one window opened from the command line and a few test commands for its pages.
//
//   gtk_e2e_app --url URL [--label main] [--title TITLE] [--size W,H] [--min-size W,H]
//               [--on-top] [--init-script FILE]... [--menu] [--default-icon]
//               [--large-icon]
//
// Every page call that reaches the application is written to standard output as one line
// "CALL " + {"command","window","args"}, so the tests can tell which calls got through.
// On SIGUSR2 the program writes one line "TOPLEVELS " + a JSON array of its GTK toplevel
// windows as GTK itself sees them (title, visibility, the about dialog's texts, the menu bar's
// items), so the tests can check what the backend built without reading pixels.
// The access check lets pages of http://localhost:3000 and of the shell's local scheme call
// commands and refuses every other origin.

#include "sarvo/core/sarvo.hpp"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string label = "main";
    std::string url;
    std::string title = "E2E Window";
    std::optional<sarvo::LogicalSize> size;
    std::optional<sarvo::LogicalSize> min_size;
    bool on_top = false;
    std::vector<std::string> init_scripts;
    bool menu = false;
    bool default_icon = false;
    bool large_icon = false;
};

class TestAuthority final : public sarvo::AccessCheck {
public:
    sarvo::Status check(const sarvo::CallSite& call) const override {
        const std::string origin = sarvo::url::serialize_origin(call.page_url.origin());
        if (origin == "http://localhost:3000" ||
            (call.page_url.scheme == sarvo::k_local_scheme &&
             call.page_url.hostname() == sarvo::k_local_host)) {
            return {};
        }
        return sarvo::access_refusal(call.command);
    }
};

std::optional<sarvo::LogicalSize> parse_size(const std::string& text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) {
        return std::nullopt;
    }
    return sarvo::LogicalSize{std::stod(text.substr(0, comma)), std::stod(text.substr(comma + 1))};
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void log_call(const sarvo::Invoke& call) {
    sarvo::Json args;
    if (const auto* json = std::get_if<sarvo::Json>(&call.payload())) {
        args = *json;
    } else {
        args = {{"bytes", std::get<std::vector<std::uint8_t>>(call.payload())}};
    }
    const sarvo::Json line = {
        {"command", call.command()}, {"window", call.window().label()}, {"args", args}};
    std::cout << "CALL " << sarvo::write_compact(line) << std::endl;
}

void answer(sarvo::Invoke& call, const sarvo::Status& status) {
    if (status) {
        call.resolve(true);
    } else {
        call.reject(status.error());
    }
}

// {"label", "action", ...}: a window request carried out on the named window.
void window_request(sarvo::Invoke& call) {
    auto label = call.arg<std::string>("label");
    auto action = call.arg<std::string>("action");
    if (!label || !action) {
        call.reject(!label ? label.error() : action.error());
        return;
    }
    if (*action == "open") {
        auto url_text = call.arg<std::string>("url");
        if (!url_text) {
            call.reject(url_text.error());
            return;
        }
        auto url = sarvo::url::parse(*url_text);
        if (!url) {
            call.reject(url.error());
            return;
        }
        sarvo::WindowBuilder builder(call.app(), *label, *url);
        if (auto title = call.arg<std::string>("title")) {
            builder.title(*title);
        }
        auto width = call.arg<double>("width");
        auto height = call.arg<double>("height");
        if (width && height) {
            builder.inner_size(*width, *height);
        }
        auto built = builder.build();
        answer(call, built ? sarvo::Status{} : sarvo::Status(sarvo::fail(built.error())));
        return;
    }
    auto window = call.app().get_window(*label);
    if (!window) {
        call.reject("no window `" + *label + "`");
        return;
    }
    if (*action == "navigate") {
        auto url_text = call.arg<std::string>("url");
        auto url = url_text ? sarvo::url::parse(*url_text)
                            : sarvo::Result<sarvo::url::Url>(sarvo::fail(url_text.error()));
        answer(call, url ? window->navigate(*url) : sarvo::Status(sarvo::fail(url.error())));
    } else if (*action == "eval") {
        auto script = call.arg<std::string>("script");
        answer(call, script ? window->eval(*script) : sarvo::Status(sarvo::fail(script.error())));
    } else if (*action == "set_size") {
        auto width = call.arg<double>("width");
        auto height = call.arg<double>("height");
        answer(call, width && height ? window->set_inner_size({*width, *height})
                                     : sarvo::Status(sarvo::fail("width and height")));
    } else if (*action == "focus") {
        (void)window->show();
        (void)window->unminimize();
        answer(call, window->set_focus());
    } else if (*action == "close") {
        answer(call, window->close());
    } else {
        call.reject("unknown action " + *action);
    }
}

bool handle(sarvo::Invoke& call) {
    log_call(call);
    const std::string& command = call.command();
    if (command == "echo") {
        if (const auto* json = std::get_if<sarvo::Json>(&call.payload())) {
            call.resolve(*json);
        } else {
            call.resolve(sarvo::Json(std::get<std::vector<std::uint8_t>>(call.payload())));
        }
    } else if (command == "reject") {
        auto text = call.arg<std::string>("text");
        call.reject(text ? *text : text.error());
    } else if (command == "window") {
        window_request(call);
    } else if (command == "windows") {
        sarvo::Json labels = sarvo::Json::array();
        for (const sarvo::Window& window : call.app().windows()) {
            labels.push_back(window.label());
        }
        call.resolve(labels);
    } else if (command == "nest") {
        // {"depth"}: arrays nested that deep around the number 1, built without recursion.
        auto depth = call.arg<double>("depth");
        sarvo::Json value = 1;
        for (double level = 0; depth && level < *depth; ++level) {
            sarvo::Json outer = sarvo::Json::array();
            outer.push_back(std::move(value));
            value = std::move(outer);
        }
        call.resolve(std::move(value));
    } else if (command == "quit") {
        call.resolve(true);
        call.app().exit(0);
    } else {
        return false;
    }
    return true;
}

sarvo::Menu test_menu() {
    using sarvo::PredefinedItem;
    return sarvo::Menu{{
        {"E2E",
         true,
         {PredefinedItem::about, PredefinedItem::separator, sarvo::TextItem{"e2e-item", "E2E Item"},
          PredefinedItem::separator, PredefinedItem::services, PredefinedItem::hide,
          PredefinedItem::hide_others, PredefinedItem::show_all, PredefinedItem::separator,
          PredefinedItem::quit}},
        {"Edit",
         true,
         {PredefinedItem::undo, PredefinedItem::redo, PredefinedItem::separator,
          PredefinedItem::cut, PredefinedItem::copy, PredefinedItem::paste,
          PredefinedItem::select_all}},
        {"Window",
         true,
         {PredefinedItem::minimize, PredefinedItem::separator, PredefinedItem::close_window}},
    }};
}

std::string text_of(const gchar* text) {
    return text != nullptr ? text : "";
}

// The items of one menu: label and sensitivity, separators as "-".
sarvo::Json menu_items(GtkWidget* menu) {
    sarvo::Json items = sarvo::Json::array();
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* it = children; it != nullptr; it = it->next) {
        GtkWidget* item = GTK_WIDGET(it->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            items.push_back("-");
            continue;
        }
        sarvo::Json entry = {{"label", text_of(gtk_menu_item_get_label(GTK_MENU_ITEM(item)))},
                             {"enabled", gtk_widget_get_sensitive(item) != FALSE}};
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
            entry["items"] = menu_items(submenu);
        }
        items.push_back(entry);
    }
    g_list_free(children);
    return items;
}

GtkWidget* find_menu_bar(GtkWidget* widget) {
    if (GTK_IS_MENU_BAR(widget)) {
        return widget;
    }
    if (!GTK_IS_CONTAINER(widget)) {
        return nullptr;
    }
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
        found = find_menu_bar(GTK_WIDGET(it->data));
    }
    g_list_free(children);
    return found;
}

gboolean dump_toplevels(gpointer) {
    sarvo::Json windows = sarvo::Json::array();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        // Menus' own popup windows have no title; they show up inside their menu bar.
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) {
            continue;
        }
        sarvo::Json entry = {{"title", text_of(gtk_window_get_title(window))},
                             {"visible", gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE}};
        if (GTK_IS_ABOUT_DIALOG(window)) {
            GtkAboutDialog* about = GTK_ABOUT_DIALOG(window);
            GtkWindow* parent = gtk_window_get_transient_for(window);
            entry["about"] = {
                {"program", text_of(gtk_about_dialog_get_program_name(about))},
                {"version", text_of(gtk_about_dialog_get_version(about))},
                {"parent", parent != nullptr ? text_of(gtk_window_get_title(parent)) : ""}};
        }
        if (GtkWidget* bar = find_menu_bar(GTK_WIDGET(window))) {
            entry["menu"] = menu_items(bar);
        }
        windows.push_back(entry);
    }
    g_list_free(toplevels);
    std::cout << "TOPLEVELS " << sarvo::write_compact(windows) << std::endl;
    return G_SOURCE_CONTINUE;
}

// A small picture for --default-icon: 48 x 32, every pixel (6, 14, 35, 255).
const std::vector<std::uint8_t>& icon_pixels() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> rgba;
        for (int i = 0; i < 48 * 32; ++i) {
            rgba.insert(rgba.end(), {6, 14, 35, 255});
        }
        return rgba;
    }();
    return pixels;
}

// A picture for --large-icon, too large for the window system as it is: 1000 x 600, red
// growing along x, green along y, blue (x + y) mod 256; opaque on the left half, on the right
// half alpha (x * y) mod 256.
const std::vector<std::uint8_t>& large_icon_pixels() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> rgba;
        rgba.reserve(std::size_t{1000} * 600 * 4);
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 1000; ++x) {
                rgba.push_back(static_cast<std::uint8_t>(x * 255 / 999));
                rgba.push_back(static_cast<std::uint8_t>(y * 255 / 599));
                rgba.push_back(static_cast<std::uint8_t>((x + y) % 256));
                rgba.push_back(static_cast<std::uint8_t>(x < 500 ? 255 : (x * y) % 256));
            }
        }
        return rgba;
    }();
    return pixels;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--url") {
            options.url = value();
        } else if (arg == "--label") {
            options.label = value();
        } else if (arg == "--title") {
            options.title = value();
        } else if (arg == "--size") {
            options.size = parse_size(value());
        } else if (arg == "--min-size") {
            options.min_size = parse_size(value());
        } else if (arg == "--on-top") {
            options.on_top = true;
        } else if (arg == "--init-script") {
            options.init_scripts.push_back(read_file(value()));
        } else if (arg == "--menu") {
            options.menu = true;
        } else if (arg == "--default-icon") {
            options.default_icon = true;
        } else if (arg == "--large-icon") {
            options.large_icon = true;
        } else {
            std::cerr << "gtk_e2e_app: unknown argument " << arg << "\n";
            return 2;
        }
    }
    auto url = sarvo::url::parse(options.url);
    if (!url) {
        std::cerr << "gtk_e2e_app: bad --url: " << url.error() << "\n";
        return 2;
    }

    sarvo::Context context;
    context.config.product_name = "E2E Shell";
    context.config.version = "1.2.3";
    context.package.name = "E2E Shell";
    context.authority = std::make_unique<TestAuthority>();
    if (options.default_icon) {
        context.default_window_icon =
            sarvo::Image{icon_pixels().data(), icon_pixels().size(), 48, 32};
    }
    if (options.large_icon) {
        context.default_window_icon =
            sarvo::Image{large_icon_pixels().data(), large_icon_pixels().size(), 1000, 600};
    }

    sarvo::Builder builder;
    builder.on_menu_event([](const sarvo::AppHandle&, const sarvo::MenuEvent& event) {
        std::cout << "MENU " << event.id << std::endl;
    });
    builder.invoke_handler(&handle);
    builder.setup([options, url = *url](sarvo::App& app) -> sarvo::Status {
        // On the loop's own thread, where GTK may be used. Not SIGUSR1: the web engine's garbage
        // collector suspends threads with it, and a handler of ours in its place leaves the
        // collector waiting for good (the program hangs once a collection needs the main thread).
        g_unix_signal_add(SIGUSR2, &dump_toplevels, nullptr);
        if (options.menu) {
            if (auto installed = app.handle().set_menu(test_menu()); !installed) {
                return installed;
            }
        }
        sarvo::WindowBuilder window(app.handle(), options.label, url);
        window.title(options.title).always_on_top(options.on_top);
        for (const std::string& script : options.init_scripts) {
            window.initialization_script(script);
        }
        if (options.size) {
            window.inner_size(options.size->width, options.size->height);
        }
        if (options.min_size) {
            window.min_inner_size(options.min_size->width, options.min_size->height);
        }
        auto built = window.build();
        if (!built) {
            return sarvo::fail(built.error());
        }
        std::cout << "READY" << std::endl;
        return {};
    });
    builder.run(std::move(context));
}
