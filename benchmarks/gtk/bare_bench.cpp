// The engine alone, for comparison with the shell: one GTK window with one WebKit web view on
// the benchmark page, one reply-capable script message handler ("bare") that answers "ping"
// with its arguments, prints the page's "result" as one JSON line and quits on "result" or
// "done". No core, no access check, no menu.

#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace {

GMainLoop* g_loop = nullptr;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    char* text = jsc_value_to_string(value);
    // The message is the JSON text [command, args].
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    const auto comma = message.find(',');
    const std::string command = message.substr(2, comma == std::string::npos ? 0 : comma - 3);
    const std::string args =
        comma == std::string::npos ? "null" : message.substr(comma + 1, message.size() - comma - 2);
    if (command == "result") {
        std::printf("%s\n", args.c_str());
        std::fflush(stdout);
    }
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), args.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    if (command == "result" || command == "done") {
        g_main_loop_quit(g_loop);
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    // An optional window size, so that a program with a bigger window is compared with a
    // window of its own size.
    int width = 800;
    int height = 600;
    if (argc < 2 || argc > 3 ||
        (argc == 3 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2)) {
        std::fprintf(stderr, "usage: gtk_bare_bench URL [WIDTHxHEIGHT]\n");
        return 2;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "gtk_bare_bench: cannot open a display\n");
        return 1;
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                     nullptr);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bench");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(g_loop);
    gtk_widget_destroy(window);
    g_object_unref(content);
    g_main_loop_unref(g_loop);
    return 0;
}
