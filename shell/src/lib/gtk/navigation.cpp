#include "lib/gtk/navigation.h"

#include <optional>

#include "config/app_config.h"
#include "lib/gtk/containment.h"
#include "lib/gtk/load_failures.h"
#include "lib/gtk/outside_links.h"

namespace duvarel {

std::optional<ParsedUrl> action_address(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return parse_url(uri ? uri : "");
}

// The page's process applies this to every top-level request before it is sent (the navigation
// guard); here it is the second line, for a document that reached the window without it.
bool on_navigation(const ParsedUrl& url) {
    const AppConfig& config = app_config();
    bool allowed = is_navigation_allowed(url, config.allowedHosts, config.gamePath);
    if (!allowed) open_externally(url.serialized);
    return allowed;
}

void on_new_window(const ParsedUrl& url) {
    open_externally(url.serialized);
}

// The engine reports a frame's navigations like the window's own, so navigations are not filtered
// here (frames load freely); new windows are refused, and a top-level document that is not
// allowed is refused when its answer arrives, like any answer the window must not take.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
        bool allowed = true;
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            allowed = url && on_navigation(*url);
            if (allowed && !is_local_address(*url)) {
                game_page_answered(*static_cast<App*>(data),
                                   webkit_response_policy_decision_get_response(response));
            }
        }
        if (allowed && !answer_refused(response, url)) return FALSE;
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
        if (url) on_new_window(*url);
        webkit_policy_decision_ignore(decision);
    } else {
        webkit_policy_decision_use(decision);
    }
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    if (std::optional<ParsedUrl> url = action_address(action)) on_new_window(*url);
    return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

}  // namespace duvarel
