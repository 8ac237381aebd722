#include "page_channel.hpp"

#include "ipc_message.hpp"
#include "sarvo/base/failure.hpp"

#include <string_view>

namespace sarvo::gtk {
namespace {

// The reply to one message, sent while the signal that brought the message is handled (the core
// answers every call before it returns): the message reply and the script context of the
// message's value are alive until then, so nothing is referenced or allocated for them.
class ScriptReply final : public IpcReplySink {
public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(reply), m_context(context) {}

    void send(const IpcReply& reply) override {
        if (m_sent) {
            return;
        }
        m_sent = true;
        if (reply.ok) {
            // The result travels as its JSON text, which the page script parses: the engine's
            // own transfer of an object value does not keep the order of its members.
            JSCValue* value = jsc_value_new_string(m_context, reply.text.c_str());
            webkit_script_message_reply_return_value(m_reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(m_reply, reply.text.c_str());
        }
    }

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    bool m_sent = false;
};

void refuse(WebKitScriptMessageReply* reply, std::string_view text) {
    const std::string message(text);
    webkit_script_message_reply_return_error_message(reply, message.c_str());
}

} // namespace

PageChannel::~PageChannel() {
    if (m_content) {
        g_signal_handlers_disconnect_by_data(m_content.get(), this);
        const std::string name(k_ipc_handler_name);
        webkit_user_content_manager_unregister_script_message_handler(m_content.get(),
                                                                      name.c_str());
    }
    if (m_view) {
        g_signal_handlers_disconnect_by_data(m_view.get(), this);
    }
}

Status PageChannel::listen(WebKitUserContentManager* content) {
    const std::string name(k_ipc_handler_name);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content, name.c_str(), nullptr)) {
        return fail("cannot register the page channel");
    }
    m_content.reset(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)));
    const std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
    return {};
}

void PageChannel::follow(WebKitWebView* view) {
    m_view.reset(WEBKIT_WEB_VIEW(g_object_ref(view)));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
}

std::string PageChannel::current_url() const {
    if (!m_page.committed_uri().empty()) {
        return m_page.committed_uri();
    }
    return view_uri();
}

std::string PageChannel::view_uri() const {
    const char* uri = m_view ? webkit_web_view_get_uri(m_view.get()) : nullptr;
    return uri != nullptr ? uri : "";
}

void PageChannel::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageChannel*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
        self->m_page.load_started();
        break;
    case WEBKIT_LOAD_COMMITTED:
        self->m_page.load_committed(self->view_uri());
        break;
    case WEBKIT_LOAD_FINISHED:
        self->m_page.load_finished();
        break;
    }
}

void PageChannel::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<PageChannel*>(data);
    self->m_page.uri_changed(self->view_uri());
}

gboolean PageChannel::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<PageChannel*>(data);
    ++self->m_messages;
    try {
        self->handle_message(value, reply);
    } catch (...) {
        report_caught_failure("a page call");
    }
    return TRUE;
}

void PageChannel::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_string(value)) {
        refuse(reply, k_refused_frame_text);
        return;
    }
    // The text with its length: a U+0000 in it is part of the text, not its end.
    const GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data =
        bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    const std::string_view text =
        data != nullptr ? std::string_view(data, size) : std::string_view();
    ScriptReply sink(reply, jsc_value_get_context(value));
    receive_ipc_message(text, IpcWindow{m_secret, m_label, m_page.committed_url(), m_closed},
                        *m_events, sink);
}

} // namespace sarvo::gtk
