#pragma once

// The GTK side of one web view's page channel: the reply-capable script message handler whose
// messages become page calls under the window's label and secret, and the committed page those
// calls are checked against. An open window holds it; a closing one hands it to its drain, so
// the page is still heard until its web view is destroyed. Main thread only.

#include "gtk_support.hpp"
#include "page_origin.hpp"
#include "runtime.hpp"
#include "sarvo/base/result.hpp"

#include <cstdint>
#include <string>
#include <webkit2/webkit2.h>

namespace sarvo::gtk {

class PageChannel {
public:
    // `events` outlives the channel.
    PageChannel(RuntimeEvents& events, std::string label, std::string secret)
        : m_events(&events), m_label(std::move(label)), m_secret(std::move(secret)) {}
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;
    // Stops listening: the handler is unregistered and this object's signals disconnected.
    ~PageChannel();

    // Registers the handler on `content`, holding a reference to it.
    [[nodiscard]] Status listen(WebKitUserContentManager* content);
    // Follows the loads of `view` (the web view of `content`), holding a reference to it.
    void follow(WebKitWebView* view);

    // The window has closed: the page's later calls are those of a closed window, never of a
    // newer window that takes the same label.
    void mark_closed() { m_closed = true; }

    WebKitWebView* view() const { return m_view.get(); }
    // How many messages the page has sent so far.
    std::uint64_t messages() const { return m_messages; }
    // The committed page's URI, else the web view's.
    std::string current_url() const;

private:
    static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_uri_changed(GObject* object, GParamSpec* spec, gpointer data);

    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    std::string view_uri() const;

    RuntimeEvents* m_events;
    std::string m_label;
    std::string m_secret;
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<WebKitWebView> m_view;
    PageOrigin m_page;
    std::uint64_t m_messages = 0;
    bool m_closed = false;
};

} // namespace sarvo::gtk
