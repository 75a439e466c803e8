#include "lib/gtk/containment.h"

#include "config/app_config.h"
#include "lib/core/containment.h"
#include "lib/gtk/downloads.h"
#include "lib/gtk/hand_over.h"
#include "lib/gtk/permissions.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

std::string client_load;  // the last page the client itself loaded in the window

// The page's print() would open the print window over the game, a second window; a loop of them
// kept the player from closing the client. The player's own print key does nothing either.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    probe_event("print-refused");
    return TRUE;
}

}  // namespace

void attach_containment(App& app) {
    g_signal_connect(app.view, "print", G_CALLBACK(on_print), &app);
    attach_download_refusal(app);
    attach_permissions(app);
    attach_player_input(app);
}

bool answer_refused(WebKitResponsePolicyDecision* response, const std::optional<ParsedUrl>& url) {
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) return true;
    return webkit_response_policy_decision_is_main_frame_main_resource(response) && url &&
           !local_page_allowed(*url, client_load);
}

void load_client_page(App& app, std::string_view address) {
    client_load = address;
    webkit_web_view_load_uri(app.view, client_load.c_str());
}

bool showing_client_notice(App& app) {
    // the page shown, not one on its way: that is the address that asks
    WebKitBackForwardListItem* shown =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(app.view));
    const char* uri = shown ? webkit_back_forward_list_item_get_uri(shown) : nullptr;
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    return url && is_local_address(*url) && !client_load.empty() && url->serialized == client_load;
}

void check_shown_document(App& app) {
    const char* uri = webkit_web_view_get_uri(app.view);
    const AppConfig& config = app_config();
    switch (shown_document_action(parse_url(uri ? uri : ""), config.allowedHosts, config.gamePath,
                                  webkit_web_view_can_go_back(app.view))) {
        case ShownDocumentAction::keep: return;
        case ShownDocumentAction::go_back: webkit_web_view_go_back(app.view); break;
        case ShownDocumentAction::reload_game:
            webkit_web_view_load_uri(app.view, config.gameUrl.c_str());
            break;
    }
    probe_event(std::string("document-refused ") + (uri ? uri : ""));
}

}  // namespace duvarel
