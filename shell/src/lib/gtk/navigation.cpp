#include "lib/gtk/navigation.h"

#include <optional>

namespace duvarel {
namespace {

// The engine reports a frame's navigations like the window's own, so navigations are not filtered
// here (frames load freely); new windows are refused, and a top-level document that is not
// allowed is refused when its answer arrives. Answers that pass go on to the view's later
// handlers (the load watch, then containment).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    OutsideLinks& links = *static_cast<OutsideLinks*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        std::optional<ParsedUrl> url = response_address(response);
        if (url && allow_or_hand_over(links, *url)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::optional<ParsedUrl> url = action_address(action);
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        is_new_window_click(webkit_navigation_action_get_mouse_button(action), modifiers & GDK_CONTROL_MASK,
                            modifiers & GDK_SHIFT_MASK, modifiers & GDK_MOD1_MASK,
                            modifiers & GDK_META_MASK)) {
        type = WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (url) on_new_window(links, *url);
        webkit_policy_decision_ignore(decision);
    } else {
        webkit_policy_decision_use(decision);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    if (std::optional<ParsedUrl> url = action_address(action))
        on_new_window(*static_cast<OutsideLinks*>(data), *url);
    return nullptr;
}

}  // namespace

std::optional<ParsedUrl> action_address(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return parse_url(uri ? uri : "");
}

std::optional<ParsedUrl> response_address(WebKitResponsePolicyDecision* response) {
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    return parse_url(uri ? uri : "");
}

// The page's process applies this to every top-level request before it is sent (the navigation
// guard); here it is the second line, for a document that reached the window without it.
bool allow_or_hand_over(OutsideLinks& links, const ParsedUrl& url) {
    bool allowed = is_navigation_allowed(url, links.settings->allowedHosts, links.settings->gamePath);
    if (!allowed) open_externally(links, url.serialized);
    return allowed;
}

void on_new_window(OutsideLinks& links, const ParsedUrl& url) {
    open_externally(links, url.serialized);
}

void attach_navigation(WebKitWebView* view) {
    OutsideLinks& links = outside_links(webkit_web_view_get_context(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &links);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &links);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

}  // namespace duvarel
