#include "lib/gtk/start_page.h"

#include <optional>
#include <string>

#include "lib/core/navigation.h"
#include "lib/gtk/navigation.h"
#include "lib/gtk/timers.h"

namespace duvarel {
namespace {

void start_page_left(App& app) {
    handover_event(app, HandoverEvent::start_page_left);
}

void committed_while_over(App& app) {
    handover_event(app, HandoverEvent::committed_while_over);
}

// The start page stays on the local origin; leaving for the game (or anywhere else) is its cue.
gboolean on_start_view_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::optional<ParsedUrl> url = action_address(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && url && is_local_address(*url)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    start_page_left(*static_cast<App*>(data));
    return TRUE;
}

gboolean on_start_view_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer data) {
    start_page_left(*static_cast<App*>(data));
    return TRUE;
}

void on_start_view_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    start_page_left(*static_cast<App*>(data));
}

void on_start_view_destroyed(GtkWidget*, gpointer data) {
    App& app = *static_cast<App*>(data);
    app.start_view = nullptr;
    handover_event(app, HandoverEvent::start_page_gone);
}

}  // namespace

WebKitWebView* create_start_view(App& app, WebKitWebContext* context, const GdkRGBA& background) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    webkit_web_view_set_background_color(view, &background);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_start_view_policy), &app);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &app);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_start_view_failed), &app);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_start_view_terminated), &app);
    g_signal_connect(view, "destroy", G_CALLBACK(on_start_view_destroyed), &app);
    start_timer<&App::start_page_timer, start_page_left>(app, kStartPageLongestSeconds * 1000);
    return view;
}

void apply_drawing_policy(App& app) {
    const char* uri = webkit_web_view_get_uri(app.view);
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    WebKitSettings* settings = webkit_web_view_get_settings(app.view);
    WebKitHardwareAccelerationPolicy policy = url && draws_accelerated(*url, app.start_view != nullptr)
                                                  ? app.engine_drawing
                                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
    }
}

void handover_event(App& app, HandoverEvent event) {
    HandoverSteps steps = on_handover_event(app.handover, event);
    if (steps.stop_committed_timer) remove_source(app.committed_timer);
    if (steps.stop_longest_stay_timer) remove_source(app.start_page_timer);
    if (steps.start_committed_timer) {
        start_timer<&App::committed_timer, committed_while_over>(app, kCommittedPageReadyMs);
    }
    if (steps.check_when_idle) {
        g_idle_add(
            [](gpointer p) -> gboolean {
                handover_event(*static_cast<App*>(p), HandoverEvent::start_page_returned);
                return G_SOURCE_REMOVE;
            },
            &app);
    }
    if (steps.take_down_start_page && app.start_view) {
        gtk_widget_destroy(GTK_WIDGET(app.start_view));  // its process ends with it
        apply_drawing_policy(app);
        gtk_widget_grab_focus(GTK_WIDGET(app.view));
    }
}

}  // namespace duvarel
