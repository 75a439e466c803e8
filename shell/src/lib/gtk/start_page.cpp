#include "lib/gtk/start_page.h"

#include <optional>
#include <string>

#include "lib/core/navigation.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/navigation.h"

namespace duvarel {
namespace {

// Has the signature start_timer needs for its fire argument, so the longest-stay timer and the
// signal handlers share one path.
void start_page_left(StartPage& start) {
    handover_event(start, HandoverEvent::start_page_left);
}

void committed_while_over(StartPage& start) {
    handover_event(start, HandoverEvent::committed_while_over);
}

void start_page_returned(StartPage& start) {
    handover_event(start, HandoverEvent::start_page_returned);
}

// The start page stays on the local origin; leaving for the game (or anywhere else) is its cue.
gboolean on_start_view_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::optional<ParsedUrl> url = action_address(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && url && is_client_scheme_address(*url)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    start_page_left(*static_cast<StartPage*>(data));
    return TRUE;
}

// TRUE stops the engine's own error page; a start page that fails to load gives way like one that
// was left.
gboolean on_start_view_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*, gpointer data) {
    start_page_left(*static_cast<StartPage*>(data));
    return TRUE;
}

void on_start_view_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    start_page_left(*static_cast<StartPage*>(data));
}

void on_start_view_destroyed(GtkWidget*, gpointer data) {
    StartPage& start = *static_cast<StartPage*>(data);
    // Cleared before the event, so that the steps taken for it cannot destroy the view a second
    // time.
    start.view = nullptr;
    handover_event(start, HandoverEvent::start_page_gone);
}

// The game's view draws the engine's own way once the start page has given way, and not before.
void apply_drawing_policy(StartPage& start) {
    // The address may be null. If none parses, the policy is NEVER, whatever the state of the
    // start view.
    const char* uri = webkit_web_view_get_uri(start.game);
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    WebKitSettings* settings = webkit_web_view_get_settings(start.game);
    WebKitHardwareAccelerationPolicy policy = url && draws_accelerated(*url, start.view != nullptr)
                                                  ? start.engine_drawing
                                                  : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
    }
}

}  // namespace

StartPage& create_start_page(WebKitWebView* game, const GdkRGBA& background) {
    StartPage& start = keep_with(game, new StartPage{});
    start.game = game;
    start.background = background;
    WebKitSettings* game_settings = webkit_web_view_get_settings(game);
    // Read before the next call overwrites it; apply_drawing_policy puts this value back later.
    start.engine_drawing = webkit_settings_get_hardware_acceleration_policy(game_settings);
    webkit_settings_set_hardware_acceleration_policy(game_settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // In its own process: it shows while the game's process starts, and ends when it gives way.
    start.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(game), nullptr));
    WebKitWebView* view = start.view;
    webkit_web_view_set_background_color(view, &background);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_start_view_policy), &start);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_start_view_failed), &start);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_start_view_terminated), &start);
    g_signal_connect(view, "destroy", G_CALLBACK(on_start_view_destroyed), &start);
    // Bounds the stay: unless a step stops this timer first, it reports the start page as left.
    start_timer<StartPage, &StartPage::longest_stay_timer, start_page_left>(start,
                                                                            kStartPageLongestSeconds * 1000);
    return start;
}

void game_view_committed(StartPage& start) {
    gtk_widget_show(GTK_WIDGET(start.game));
    apply_drawing_policy(start);  // once the page has committed: changed at load start, it does not take
    const char* shown = webkit_web_view_get_uri(start.game);
    std::optional<ParsedUrl> url = parse_url(shown ? shown : "");
    // The window's colour is for the start page; a game page that sets no background is readable.
    GdkRGBA background = url && is_client_scheme_address(*url) ? start.background : GdkRGBA{1, 1, 1, 1};
    webkit_web_view_set_background_color(start.game, &background);
}

void handover_event(StartPage& start, HandoverEvent event) {
    HandoverSteps steps = on_handover_event(start.handover, event);
    // Stops come before starts, so an event that calls for both leaves a freshly started timer
    // running.
    if (steps.stop_committed_timer) remove_source(start.committed_timer);
    if (steps.stop_longest_stay_timer) remove_source(start.longest_stay_timer);
    if (steps.start_committed_timer) {
        start_timer<StartPage, &StartPage::committed_timer, committed_while_over>(start,
                                                                                  kCommittedPageReadyMs);
    }
    // Zero milliseconds makes an idle source, so start_page_returned runs from the main loop and
    // not inside the signal that led here.
    if (steps.check_when_idle)
        start_timer<StartPage, &StartPage::returned_check, start_page_returned>(start, 0);
    if (steps.take_down_start_page && start.view) {
        // Destroying the view runs on_start_view_destroyed within this call: it nulls start.view
        // and re-enters handover_event with start_page_gone. The drawing policy must come after,
        // since it tests start.view to tell whether the start page is still there.
        gtk_widget_destroy(GTK_WIDGET(start.view));  // its process ends with it
        apply_drawing_policy(start);
        gtk_widget_grab_focus(GTK_WIDGET(start.game));
    }
}

}  // namespace duvarel
