#include "lib/gtk/local_scheme.h"

#include <cstdint>
#include <string>

#include "lib/core/csp.h"
#include "lib/core/navigation.h"
#include "lib/gtk/site_data.h"

namespace duvarel {
namespace {

void on_local_request(WebKitURISchemeRequest* request, gpointer data) {
    const App& app = *static_cast<const App*>(data);
    // The address without scheme and host: "/index.html?erro=1".
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix = std::string(kLocalScheme) + "://" + std::string(kLocalSchemeHost);
    std::string path = uri.compare(0, prefix.size(), prefix) == 0
                           ? uri.substr(prefix.size())
                           : webkit_uri_scheme_request_get_path(request);
    if (path.substr(0, path.find_first_of("?#")) == kClearSiteDataPath) {
        // an action, not a page: the window stays where it is
        clear_site_data_asked(app, webkit_uri_scheme_request_get_web_view(request));
        GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "asked");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    PagePolicy policy{app.config.platform->content_security_policy, app.context.script_hashes, random_nonce};
    LocalResponse answer = answer_local_request(app.context.assets, path, policy);

    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    if (answer.content_security_policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    answer.content_security_policy->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, App& app) {
    std::string scheme(kLocalScheme);
    // No destroy notify is given: the app is borrowed and must outlive the requests of this
    // context.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace duvarel
