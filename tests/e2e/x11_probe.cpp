// Looks at real windows on an X display for the end-to-end tests, the way a user would see
// them: geometry, window-manager state hints, input focus and the pixels on screen.
//
//   x11_probe info TITLE        one JSON line about the visible toplevel window titled TITLE
//   x11_probe shot TITLE FILE   writes the window's pixels to FILE as a binary PPM (P6)
//   x11_probe key TITLE KEY...  gives the window the input focus and types each key through
//                               the XTEST extension (key names as X spells them: "F10",
//                               "Return", "Down"; "ctrl+" and "shift+" hold a modifier); before
//                               each next key it waits until the program's menus show the last
//                               one's effect (a menu opened, moved or its selection redrawn)
//   x11_probe icon TITLE        one JSON line with the first picture of the window's
//                               _NET_WM_ICON: {"width": W, "height": H, "argb": [W * H numbers]}
//                               (each pixel 0xAARRGGBB, rows top to bottom); status 1 without one
//   x11_probe count             the number of visible toplevel windows that have a title
//   x11_probe clipboard         writes the text on the clipboard (the CLIPBOARD selection as
//                               UTF-8), as a program pasting it would read it; status 1 when
//                               no program holds the clipboard or its owner gives no text
//   x11_probe state TITLE       one JSON line about the toplevel titled TITLE, shown or not:
//                               {"mapped": bool, "wm_state": "normal"|"iconic"|"withdrawn"|""}
//   x11_probe restore TITLE     maps the (iconic) toplevel titled TITLE again, as a user
//                               restoring it from a task bar would
//   x11_probe close TITLE       asks the visible window titled TITLE to close, as a window
//                               manager does for the user's click on its close button (ICCCM
//                               WM_DELETE_WINDOW); the program may be stopped meanwhile, the
//                               request waits for it at the display
//   x11_probe wm                until terminated, does the one part of a window manager the
//                               tests need: iconifying a window that asks for it (ICCCM
//                               WM_CHANGE_STATE) and keeping WM_STATE up to date; prints
//                               "ready" once it listens
//
// Exit status 0 on success, 1 when no such window is visible, 2 on bad use or no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One property of a window as XGetWindowProperty reads it (at most `length` 32-bit units of
// type `type`; with `remove`, the property is deleted once read), freed with the object.
// Format-32 items come back as longs.
class Property {
public:
    Property(Display* display, Window window, Atom name, long length, Atom type,
             bool remove = false) {
        if (XGetWindowProperty(display, window, name, 0, length, remove ? True : False, type,
                               &m_type, &m_format, &m_count, &m_after, &m_data) != Success) {
            m_data = nullptr;
        }
    }
    ~Property() {
        if (m_data != nullptr) {
            XFree(m_data);
        }
    }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    explicit operator bool() const { return m_data != nullptr; }
    template <class T> const T* items() const { return reinterpret_cast<const T*>(m_data); }
    Atom type() const { return m_type; }
    int format() const { return m_format; }
    unsigned long count() const { return m_count; }

private:
    Atom m_type = None;
    int m_format = 0;
    unsigned long m_count = 0;
    unsigned long m_after = 0;
    unsigned char* m_data = nullptr;
};

std::optional<std::string> window_title(Display* display, Window window) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (const Property name(display, window, net_name, 4096, utf8); name) {
        return std::string(name.items<char>(), name.count());
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return std::nullopt;
}

bool is_viewable(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::optional<Window> find_window(Display* display, Window under, const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (window_title(display, children[i]) == title && is_viewable(display, children[i])) {
            found = children[i];
        } else {
            found = find_window(display, children[i], title);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// A direct child of the root titled `title`, whether it is mapped or not.
std::optional<Window> find_toplevel(Display* display, const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (window_title(display, children[i]) == title) {
            found = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// ICCCM WM_STATE values.
constexpr long k_withdrawn_state = 0;
constexpr long k_normal_state = 1;
constexpr long k_iconic_state = 3;

void set_wm_state(Display* display, Window window, long state) {
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    const long data[2] = {state, static_cast<long>(None)};
    XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), 2);
}

std::string wm_state_name(Display* display, Window window) {
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    const Property property(display, window, wm_state, 2, wm_state);
    if (!property || property.count() < 1) {
        return "";
    }
    const long state = property.items<long>()[0];
    return state == k_normal_state      ? "normal"
           : state == k_iconic_state    ? "iconic"
           : state == k_withdrawn_state ? "withdrawn"
                                        : "other";
}

int print_state(Display* display, Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    std::printf("{\"mapped\":%s,\"wm_state\":\"%s\"}\n",
                attributes.map_state != IsUnmapped ? "true" : "false",
                wm_state_name(display, window).c_str());
    return 0;
}

int restore(Display* display, Window window) {
    set_wm_state(display, window, k_normal_state);
    XMapRaised(display, window);
    XSync(display, False);
    return 0;
}

int ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

// No other client may hold SubstructureRedirect here: the windows map and move on their own,
// as they do in the other tests; only the iconify request needs someone to carry it out.
int run_wm(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == change_state &&
            event.xclient.format == 32 && event.xclient.data.l[0] == k_iconic_state) {
            const Window window = event.xclient.window;
            // Iconic before the unmap, so the client reads the unmap as iconified, not
            // withdrawn.
            set_wm_state(display, window, k_iconic_state);
            XUnmapWindow(display, window);
            XSync(display, False);
        } else if (event.type == MapNotify && event.xmap.event == root &&
                   !event.xmap.override_redirect) {
            set_wm_state(display, event.xmap.window, k_normal_state);
            XSync(display, False);
        }
    }
}

std::vector<std::string> wm_state(Display* display, Window window) {
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    std::vector<std::string> names;
    if (const Property property(display, window, state, 1024, XA_ATOM); property) {
        const auto* atoms = property.items<Atom>();
        for (unsigned long i = 0; i < property.count(); ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            if (name != nullptr) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    return names;
}

// Prints the first picture of _NET_WM_ICON as a window manager reads it.
int print_icon(Display* display, Window window) {
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    // The length is in 32-bit units; the largest picture GDK sets is 512 x 512.
    const Property property(display, window, icon, 2 + 1024 * 1024, XA_CARDINAL);
    if (!property) {
        std::fprintf(stderr, "x11_probe: the window has no _NET_WM_ICON\n");
        return 1;
    }
    const auto* values = property.items<unsigned long>();
    const unsigned long count = property.count();
    if (property.format() != 32 || count < 2 || values[0] * values[1] > count - 2) {
        std::fprintf(stderr, "x11_probe: _NET_WM_ICON is malformed\n");
        return 1;
    }
    std::printf("{\"width\":%lu,\"height\":%lu,\"argb\":[", values[0], values[1]);
    for (unsigned long i = 0; i < values[0] * values[1]; ++i) {
        std::printf(i == 0 ? "%lu" : ",%lu", values[2 + i] & 0xFFFFFFFFUL);
    }
    std::printf("]}\n");
    return 0;
}

// The size of the first picture in _NET_WM_ICON, or {0, 0} when the window has none.
std::pair<unsigned long, unsigned long> icon_size(Display* display, Window window) {
    const Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    const Property property(display, window, icon, 2, XA_CARDINAL);
    if (!property || property.count() != 2) {
        return {0, 0};
    }
    const auto* values = property.items<unsigned long>();
    return {values[0], values[1]};
}

bool has_focus(Display* display, Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The focus may sit on a child of the toplevel.
    while (focus != None && focus != PointerRoot) {
        if (focus == window) {
            return true;
        }
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (focus == root) {
            return false;
        }
        focus = parent;
    }
    return false;
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int print_info(Display* display, Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    std::string states = "[";
    for (const auto& name : wm_state(display, window)) {
        states += (states.size() > 1 ? "," : "") + json_text(name);
    }
    states += "]";
    const auto icon = icon_size(display, window);
    std::printf("{\"id\":%lu,\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d,\"state\":%s,"
                "\"focused\":%s,\"icon\":[%lu,%lu]}\n",
                static_cast<unsigned long>(window), x, y, attributes.width, attributes.height,
                states.c_str(), has_focus(display, window) ? "true" : "false", icon.first,
                icon.second);
    return 0;
}

int write_shot(Display* display, Window window, const char* path) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::fprintf(stderr, "x11_probe: cannot read the window's pixels\n");
        return 2;
    }
    auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0) {
            return 0u;
        }
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) {
            ++shift;
        }
        const unsigned long value = (pixel & mask) >> shift;
        const unsigned long max = mask >> shift;
        return static_cast<unsigned>(value * 255 / max);
    };
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        XDestroyImage(image);
        std::fprintf(stderr, "x11_probe: cannot write %s\n", path);
        return 2;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
    std::vector<unsigned char> row(static_cast<std::size_t>(attributes.width) * 3);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // x runs from 0 to the image's width, so it is never negative.
            const std::size_t at = static_cast<std::size_t>(x) * 3;
            row[at + 0] = static_cast<unsigned char>(channel(pixel, image->red_mask));
            row[at + 1] = static_cast<unsigned char>(channel(pixel, image->green_mask));
            row[at + 2] = static_cast<unsigned char>(channel(pixel, image->blue_mask));
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    std::fclose(out);
    XDestroyImage(image);
    return 0;
}

int count_windows(Display* display) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return 2;
    }
    int visible = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const auto title = window_title(display, children[i]);
        if (title && !title->empty() && is_viewable(display, children[i])) {
            ++visible;
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    std::printf("%d\n", visible);
    return 0;
}

// Asks the clipboard's owner for its text and waits (10 s at most) for the answer. The pages'
// texts are far below the size at which an owner hands a selection over in parts (INCR).
int print_clipboard(Display* display) {
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const Atom target = XInternAtom(display, "X11_PROBE_CLIPBOARD", False);
    if (XGetSelectionOwner(display, clipboard) == None) {
        std::fprintf(stderr, "x11_probe: nothing is on the clipboard\n");
        return 1;
    }
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display, clipboard, utf8, target, window, CurrentTime);
    XFlush(display);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    XEvent event;
    while (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "x11_probe: the clipboard's owner did not answer within 10 s\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (event.xselection.property == None) {
        std::fprintf(stderr, "x11_probe: the clipboard holds no text\n");
        return 1;
    }
    int status = 1;
    if (const Property text(display, window, target, 1L << 24, AnyPropertyType, true); text) {
        if (text.type() == incr) {
            std::fprintf(stderr, "x11_probe: the clipboard's text comes in parts (INCR)\n");
        } else if (text.format() == 8) {
            std::fwrite(text.items<char>(), 1, text.count(), stdout);
            status = 0;
        }
    }
    XDestroyWindow(display, window);
    return status;
}

// What the menus on screen look like: a hash over every shown popup window (menus open in
// override-redirect windows of their own) with its place, size and pixels. Opening a menu,
// moving to the next one and moving the selection inside one all change it.
// Set by `note_x_error`: a window looked at went away in the meantime.
bool g_window_went_away = false;

int note_x_error(Display*, XErrorEvent*) {
    g_window_went_away = true;
    return 0;
}

std::uint64_t menu_look(Display* display) {
    // A popup may be unmapped or destroyed between listing it and reading it (BadMatch,
    // BadWindow); Xlib's default handler would end the probe for that. The look then counts
    // as changed, which it is.
    XSync(display, False);
    g_window_went_away = false;
    const auto previous_handler = XSetErrorHandler(&note_x_error);
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash = (hash ^ bytes[i]) * 1099511628211ull;
        }
    };
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        count = 0;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable || !attributes.override_redirect ||
            attributes.width <= 1 || attributes.height <= 1) {
            continue;
        }
        const int place[] = {attributes.x, attributes.y, attributes.width, attributes.height};
        mix(&children[i], sizeof children[i]);
        mix(place, sizeof place);
        // Only the part on the screen can be read (the rest has no pixels).
        const int screen_width = DisplayWidth(display, DefaultScreen(display));
        const int screen_height = DisplayHeight(display, DefaultScreen(display));
        const int left = std::max(0, -attributes.x);
        const int top = std::max(0, -attributes.y);
        const int right = std::min(attributes.width, screen_width - attributes.x);
        const int bottom = std::min(attributes.height, screen_height - attributes.y);
        if (right <= left || bottom <= top) {
            continue;
        }
        if (XImage* image =
                XGetImage(display, children[i], left, top, static_cast<unsigned>(right - left),
                          static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap)) {
            mix(image->data, static_cast<std::size_t>(image->bytes_per_line) *
                                 static_cast<std::size_t>(image->height));
            XDestroyImage(image);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    XSync(display, False);
    XSetErrorHandler(previous_handler);
    if (g_window_went_away) {
        const char gone[] = "gone";
        mix(gone, sizeof gone);
    }
    return hash;
}

// Waits until the menus look other than `before`: the program has handled the key that was
// typed (GTK reads its input in order, so the next key then meets the menu in its new state).
bool menus_changed(Display* display, std::uint64_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (menu_look(display) != before) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int type_keys(Display* display, Window window, int count, char** keys) {
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    for (int i = 0; i < count; ++i) {
        std::string name = keys[i];
        std::vector<KeyCode> held;
        for (auto plus = name.find('+'); plus != std::string::npos; plus = name.find('+')) {
            const std::string modifier = name.substr(0, plus);
            name.erase(0, plus + 1);
            const KeySym symbol = modifier == "ctrl"    ? XK_Control_L
                                  : modifier == "shift" ? XK_Shift_L
                                                        : NoSymbol;
            if (symbol == NoSymbol) {
                std::fprintf(stderr, "x11_probe: unknown modifier %s\n", modifier.c_str());
                return 2;
            }
            held.push_back(XKeysymToKeycode(display, symbol));
        }
        const KeySym symbol = XStringToKeysym(name.c_str());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (code == 0) {
            std::fprintf(stderr, "x11_probe: unknown key %s\n", name.c_str());
            return 2;
        }
        const std::uint64_t before = menu_look(display);
        for (const KeyCode modifier : held) {
            XTestFakeKeyEvent(display, modifier, True, CurrentTime);
        }
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        }
        XSync(display, False);
        // The caller waits for the last key's effect itself; the keys before it drive menus.
        if (i + 1 < count && !menus_changed(display, before)) {
            std::fprintf(stderr, "x11_probe: the menus did not change within 10 s of key %s\n",
                         keys[i]);
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const bool usable = (command == "info" && argc == 3) || (command == "icon" && argc == 3) ||
                        (command == "shot" && argc == 4) || (command == "key" && argc >= 4) ||
                        (command == "count" && argc == 2) ||
                        (command == "clipboard" && argc == 2) ||
                        (command == "state" && argc == 3) || (command == "restore" && argc == 3) ||
                        (command == "close" && argc == 3) || (command == "wm" && argc == 2);
    if (!usable) {
        std::fprintf(
            stderr,
            "usage: x11_probe info TITLE | icon TITLE | shot TITLE FILE | key TITLE KEY... | "
            "count | clipboard | state TITLE | restore TITLE | close TITLE | wm\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_probe: cannot open the display\n");
        return 2;
    }
    int status = 1;
    if (command == "count") {
        status = count_windows(display);
    } else if (command == "clipboard") {
        status = print_clipboard(display);
    } else if (command == "wm") {
        status = run_wm(display);
    } else if (command == "state" || command == "restore") {
        if (auto window = find_toplevel(display, argv[2])) {
            status = command == "state" ? print_state(display, *window) : restore(display, *window);
        } else {
            std::fprintf(stderr, "x11_probe: no toplevel window titled \"%s\"\n", argv[2]);
        }
    } else if (auto window = find_window(display, DefaultRootWindow(display), argv[2])) {
        if (command == "info") {
            status = print_info(display, *window);
        } else if (command == "icon") {
            status = print_icon(display, *window);
        } else if (command == "shot") {
            status = write_shot(display, *window, argv[3]);
        } else if (command == "close") {
            status = ask_to_close(display, *window);
        } else {
            status = type_keys(display, *window, argc - 3, argv + 3);
        }
    } else {
        std::fprintf(stderr, "x11_probe: no visible window titled \"%s\"\n", argv[2]);
    }
    XCloseDisplay(display);
    return status;
}
