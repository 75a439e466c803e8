// Runs inside the engine's web process: stops every top-level navigation to an address the window
// may not show before its request leaves the machine, whatever caused it (a link, a form, a
// script with or without a gesture, a redirect, a frame setting top.location), and tells the
// client, which hands http and https addresses to the default browser. Frames are left alone, but
// no request of the page reaches the player's own machine or network (the rule is the core's; what
// this process never sees, the network guard in the network process stops).
// Native code only: nothing here is reachable from a page's scripts.
#include <webkit2/webkit-web-extension.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/core/page_requests.h"

namespace duvarel {
namespace {

// What the guard works by, for the life of the page's process: the client's rules and the
// extension it tells the client through. Handed to each page's handler.
struct Guard {
    WebKitWebExtension* extension;
    GuardRules rules;
};
// The script engine's option for SharedArrayBuffer (also read from JSC_useSharedArrayBuffer).
constexpr char kSharedArrayBufferOption[] = "useSharedArrayBuffer";

std::optional<std::string_view> header(WebKitURIRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    if (!value) return std::nullopt;
    return std::string_view(value);
}

// The page's process reads an answer's certificate through GIO's TLS backend, a module loaded on
// first use; loading it while the first secure request is under way keeps it off the first page's way.
void load_tls_backend_early() {
    static bool started = false;
    if (started) return;
    started = true;
    g_thread_unref(g_thread_new(
        "tls-backend",
        [](gpointer) -> gpointer {
            g_tls_backend_get_default();
            return nullptr;
        },
        nullptr));
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer data) {
    const GuardRules& rules = static_cast<const Guard*>(data)->rules;
    WebKitWebExtension* extension = static_cast<const Guard*>(data)->extension;
    const char* uri = webkit_uri_request_get_uri(request);
    const char* page_uri = webkit_web_page_get_uri(page);
    const char* from = redirected_response ? webkit_uri_response_get_uri(redirected_response) : nullptr;
    if (!uri) return FALSE;
    DocumentRequest document{uri, header(request, "Sec-Fetch-Dest"), page_uri ? page_uri : "",
                             from ? std::optional<std::string_view>(from) : std::nullopt};
    PageRequestDecision decision = decide_page_request(document, rules);
    if (decision.secure_game_document) load_tls_backend_early();
    if (decision.refused_address) {
        webkit_web_extension_send_message_to_context(
            extension,
            webkit_user_message_new(kRefusedNavigationMessage,
                                    g_variant_new_string(decision.refused_address->c_str())),
            nullptr, nullptr, nullptr);
    }
    switch (decision.action) {
        case PageRequestAction::send: return FALSE;
        case PageRequestAction::cancel: return TRUE;
        case PageRequestAction::send_to_blocked:
            webkit_uri_request_set_uri(request, std::string(kBlockedUrl).c_str());
            return FALSE;
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer guard) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), guard);
}

}  // namespace
}  // namespace duvarel

// The client hands the rules over as ("allowed hosts", "game path", "threads"). Rules that cannot be read
// leave none: every top-level document is refused (the window can show nothing but the client's
// own pages), and the client is told.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    using namespace duvarel;
    auto* guard = new Guard{extension, {}};  // kept until the process ends
    GuardRules& rules = guard->rules;
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), guard);
    GVariant* value = const_cast<GVariant*>(data);
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("(assb)"))) {
        webkit_web_extension_send_message_to_context(
            extension, webkit_user_message_new(kGuardUnusableMessage, nullptr), nullptr, nullptr, nullptr);
        return;
    }
    GVariantIter* hosts = nullptr;
    const char* path = nullptr;
    gboolean threads = FALSE;
    g_variant_get(value, "(as&sb)", &hosts, &path, &threads);
    // Threads for the game: the engine's script options are the process's, read when its first
    // page starts, which is after this. There is no narrower switch than the whole process (the
    // engine has no site isolation here: the game's frames share it).
    if (threads) jsc_options_set_boolean(kSharedArrayBufferOption, TRUE);
    const char* host = nullptr;
    while (g_variant_iter_next(hosts, "&s", &host)) rules.allowed_hosts.emplace_back(host);
    g_variant_iter_free(hosts);
    rules.game_path = path;
}
