/*
 * Answers requests on the shell's local scheme from the default web context. A request whose URL
 * host is the local host gets the serving runtime's asset at its path; any other host gets
 * whatever serve_asset gives for an empty Assets. The scheme is registered only on the first call
 * to serve_local_scheme, while g_scheme_owner names the runtime being served: serve_local_scheme
 * sets it and stop_serving_local_scheme clears it. With no owner, a request fails with a not-found
 * error.
 */
#include "local_scheme.hpp"

#include "gtk_runtime.hpp"
#include "sarvo/core/access.hpp"
#include "sarvo/core/context.hpp"

#include <gio/gio.h>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

namespace sarvo::gtk {
namespace {

// The runtime whose context the local scheme serves; the scheme is registered once per
// process on the default web context, while runtimes may come and go (tests).
const GtkRuntime* g_scheme_owner = nullptr;

// Builds the response from serve_asset's status, MIME type and body. g_bytes_new copies the body,
// so the stream does not depend on `answer` after this function returns.
void answer_local_request(const Context& context, WebKitURISchemeRequest* request) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path != nullptr ? raw_path : "";
    // Asset keys are relative to the local host's root ("index.html"), like the fallbacks.
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
    // A URL that fails to parse counts as another host, so it gets the empty-assets answer as
    // well.
    const bool local_host = parsed && parsed->hostname() == k_local_host;
    const AssetResponse answer =
        local_host ? serve_asset(context.assets, path) : serve_asset(Assets(), path);
    const std::string& body = answer.body;
    const auto status = static_cast<guint>(answer.status);
    const std::string& mime_type = answer.mime_type;
    const auto length = static_cast<gint64>(body.size());
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, and the response holds one to the stream,
    // so each local reference is dropped once it has been handed on.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
    // The content type also as a header, so that fetch() in the page sees it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void on_local_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    if (g_scheme_owner != nullptr) {
        answer_local_request(g_scheme_owner->context(), request);
        return;
    }
    // A request that arrives while no runtime is being served is still finished, with an error
    // instead of a response.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no shell is running");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

} // namespace

void serve_local_scheme(GtkRuntime& runtime) {
    static bool scheme_registered = false;
    WebKitWebContext* web_context = webkit_web_context_get_default();
    // The static flag makes later calls skip registration and only change which runtime is served.
    if (!scheme_registered) {
        const std::string scheme(k_local_scheme);
        webkit_web_context_register_uri_scheme(web_context, scheme.c_str(),
                                               &on_local_scheme_request, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(web_context), scheme.c_str());
        scheme_registered = true;
    }
    g_scheme_owner = &runtime;
}

void stop_serving_local_scheme(const GtkRuntime& runtime) {
    // Only the current owner clears it, so a runtime stopped after another has taken over leaves
    // the newer one served.
    if (g_scheme_owner == &runtime) {
        g_scheme_owner = nullptr;
    }
}

} // namespace sarvo::gtk
