#include "lib/gtk/containment.h"

#include "lib/core/containment.h"
#include "lib/gtk/downloads.h"
#include "lib/gtk/hand_over.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/navigation.h"
#include "lib/gtk/permissions.h"
#include "lib/gtk/site_data.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

// The page's print() would open the print window over the game, a second window; a loop of them
// kept the player from closing the client. The player's own print key does nothing either.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    probe_event("print-refused");
    return TRUE;
}

// An answer the view must not take: one the engine cannot show (it would become a download), or
// a notice of the start page the client did not load itself.
gboolean on_answer(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const auto& pages = *static_cast<const ClientPages*>(data);
    std::optional<ParsedUrl> url = response_address(response);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && url &&
        is_client_scheme_address(*url) && !is_start_page_document(*url)) {
        webkit_policy_decision_ignore(decision);
        probe_event("document-refused " + url->serialized);
        webkit_web_view_load_uri(pages.view, pages.settings->gameUrl.c_str());
        return TRUE;
    }
    bool refused = !webkit_response_policy_decision_is_mime_type_supported(response) ||
                   (webkit_response_policy_decision_is_main_frame_main_resource(response) && url &&
                    !local_page_allowed(*url, pages.last));
    if (!refused) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A file chooser shows the player's files in a window over the game: only the player's own click
// (or key) opens one, never the page's script on its own (input.click() from a timer, say).
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    if (player_acted_recently(*static_cast<const OutsideLinks*>(data))) return FALSE;  // the engine's own
    webkit_file_chooser_request_cancel(request);
    probe_event("file-chooser-refused");
    return TRUE;
}

}  // namespace

ClientPages& client_pages(WebKitWebView* view, const AppConfig& settings) {
    if (auto* pages = kept_with<ClientPages>(view)) return *pages;
    return keep_with(view, new ClientPages{view, &settings, {}});
}

void attach_containment(GtkWindow* window, WebKitWebView* view, const ClientPages& pages) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_answer), const_cast<ClientPages*>(&pages));
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    WebKitWebContext* context = webkit_web_view_get_context(view);
    attach_download_refusal(context);
    attach_permissions(view);
    attach_player_input(outside_links(context), window, view);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), &outside_links(context));
}

void load_client_page(ClientPages& pages, std::string_view address) {
    pages.last = address;
    webkit_web_view_load_uri(pages.view, pages.last.c_str());
    forget_service_workers(pages.view, nullptr);  // the next load of the game is the network's
}

bool showing_client_notice(const ClientPages& pages) {
    // the page shown, not one on its way: that is the address that asks
    WebKitBackForwardListItem* shown =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(pages.view));
    const char* uri = shown ? webkit_back_forward_list_item_get_uri(shown) : nullptr;
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    return url && is_client_scheme_address(*url) && !pages.last.empty() && url->serialized == pages.last;
}

void check_shown_document(const ClientPages& pages) {
    WebKitWebView* view = pages.view;
    const char* uri = webkit_web_view_get_uri(view);
    const AppConfig& config = *pages.settings;
    switch (shown_document_action(parse_url(uri ? uri : ""), config.allowedHosts, config.gamePath,
                                  webkit_web_view_can_go_back(view))) {
        case ShownDocumentAction::keep: return;
        case ShownDocumentAction::go_back: webkit_web_view_go_back(view); break;
        case ShownDocumentAction::reload_game: webkit_web_view_load_uri(view, config.gameUrl.c_str()); break;
    }
    probe_event(std::string("document-refused ") + (uri ? uri : ""));
}

}  // namespace duvarel
