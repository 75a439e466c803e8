#include "lib/gtk/load_failures.h"

#include <ctime>
#include <optional>
#include <string>

#include "lib/core/navigation.h"
#include "lib/core/web_error.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/navigation.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

bool load_event(GameLoads& loads, const LoadEvent& event);

void answer_time_over(GameLoads& loads) {
    load_event(loads, {LoadEventKind::answer_time_over});
}

void on_document_read(GObject* resource, GAsyncResult* result, gpointer data) {
    auto& loads = *static_cast<GameLoads*>(data);
    gsize length = 0;
    GError* error = nullptr;
    guchar* bytes =
        webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &length, &error);
    g_clear_error(&error);
    LoadEvent event{LoadEventKind::document_measured};
    // an empty document reads as one zero byte (a lone zero byte would show nothing either)
    event.empty = bytes && (length == 0 || (length == 1 && bytes[0] == 0));
    g_free(bytes);
    load_event(loads, event);
    g_object_unref(loads.view);
}

void measure_document(GameLoads& loads) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(loads.view);
    if (!resource) {
        load_event(loads, {LoadEventKind::document_measured});
        return;
    }
    g_object_ref(loads.view);  // its watch stays until the answer is in
    webkit_web_resource_get_data(resource, nullptr, on_document_read, &loads);
}

// Feeds an event of the game's view to the load watch and carries out what it calls for. True when
// the window is being sent to a page of its own (the start page's error mode or a notice).
bool load_event(GameLoads& loads, const LoadEvent& event) {
    LoadSteps steps = on_load_event(loads.watch, event);
    if (steps.stop_answer_timer) remove_source(loads.answer_timer);
    if (steps.start_answer_timer) {
        start_timer<GameLoads, &GameLoads::answer_timer, answer_time_over>(loads, loads.answer_bound_ms);
    }
    if (steps.stop_loading) webkit_web_view_stop_loading(loads.view);
    if (steps.measure_document) measure_document(loads);
    if (steps.show.empty()) return false;
    load_client_page(*loads.client_pages, steps.show);
    return true;
}

// The game's server answered a top-level load of a game page.
gboolean on_answer(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* policy = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    std::optional<ParsedUrl> url = response_address(policy);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(policy) || !url ||
        is_client_scheme_address(*url))
        return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(policy);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* retry = headers ? soup_message_headers_get_one(headers, "Retry-After") : nullptr;
    unsigned seconds = retry ? retry_after_seconds(retry, std::time(nullptr)) : 0;
    // The response's own length reads 0 both for an announced empty body and for none announced (a
    // body in chunks, or one ended by closing): the headers tell which.
    SoupEncoding encoding = headers ? soup_message_headers_get_encoding(headers) : SOUP_ENCODING_NONE;
    bool announced = encoding == SOUP_ENCODING_CONTENT_LENGTH || encoding == SOUP_ENCODING_NONE;
    bool empty = encoding == SOUP_ENCODING_NONE || (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
                                                    soup_message_headers_get_content_length(headers) == 0);
    load_event(*static_cast<GameLoads*>(data),
               {LoadEventKind::answered, kWebErrorUnknown,
                static_cast<int>(webkit_uri_response_get_status_code(response)), seconds, empty, !announced});
    return FALSE;  // the answer goes on to containment
}

// The game's view: its loads feed the load watch, then (while the start page is in front) the
// hand-over. A load that ends in a page of the window's own counts for nothing more.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& loads = *static_cast<GameLoads*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        check_shown_document(*loads.client_pages);
        game_view_committed(*loads.start_page);
    }
    if (event == WEBKIT_LOAD_REDIRECTED) return;
    LoadEventKind kind = event == WEBKIT_LOAD_STARTED     ? LoadEventKind::started
                         : event == WEBKIT_LOAD_COMMITTED ? LoadEventKind::committed
                                                          : LoadEventKind::finished;
    if (load_event(loads, {kind})) return;
    const char* shown = webkit_web_view_get_uri(view);  // none after a first load that failed
    if (event == WEBKIT_LOAD_FINISHED && shown && *shown)
        handover_event(*loads.start_page, HandoverEvent::game_page_finished);
    if (event == WEBKIT_LOAD_COMMITTED) handover_event(*loads.start_page, HandoverEvent::game_page_committed);
}

// A failed top-level load: no connection brings the start page in error mode; any other failure
// but a cancellation brings its notice, never the engine's own error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error, gpointer data) {
    int status = web_error_status(g_quark_to_string(error->domain), error->code);
    return load_event(*static_cast<GameLoads*>(data), {LoadEventKind::failed, status});
}

gboolean on_certificate_refused(WebKitWebView*, const char*, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data) {
    load_event(*static_cast<GameLoads*>(data), {LoadEventKind::certificate_refused});
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    load_event(*static_cast<GameLoads*>(data), {LoadEventKind::process_ended});
}

}  // namespace

GameLoads& attach_load_watch(WebKitWebView* view, ClientPages& pages, StartPage& start) {
    GameLoads& loads = keep_with(view, new GameLoads{});
    loads.view = view;
    loads.client_pages = &pages;
    loads.start_page = &start;
    loads.answer_bound_ms = probe_bound_ms("DUVAREL_TEST_ANSWER_BOUND_MS", loads.answer_bound_ms);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_answer), &loads);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &loads);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &loads);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_certificate_refused), &loads);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &loads);
    return loads;
}

}  // namespace duvarel
