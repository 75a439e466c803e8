#include "lib/gtk/load_failures.h"

#include <ctime>
#include <string>

#include "lib/core/web_error.h"
#include "lib/gtk/timers.h"

namespace duvarel {
namespace {

void answer_time_over(App& app) {
    load_event(app, {LoadEventKind::answer_time_over});
}

void hang_time_over(App& app) {
    load_event(app, {LoadEventKind::hang_time_over});
}

}  // namespace

bool load_event(App& app, const LoadEvent& event) {
    LoadSteps steps = on_load_event(app.loads, event);
    if (steps.stop_answer_timer) remove_source(app.answer_timer);
    if (steps.start_answer_timer) {
        start_timer<&App::answer_timer, answer_time_over>(app, kLoadAnswerTimeoutSeconds * 1000);
    }
    if (steps.stop_loading) webkit_web_view_stop_loading(app.view);
    if (steps.stop_hang_timer) remove_source(app.hang_timer);
    if (steps.start_hang_timer) start_timer<&App::hang_timer, hang_time_over>(app, kHungPageSeconds * 1000);
    if (steps.end_process) webkit_web_view_terminate_web_process(app.view);
    if (steps.show.empty()) return false;
    webkit_web_view_load_uri(app.view, steps.show.c_str());
    return true;
}

void game_page_answered(App& app, WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* retry = headers ? soup_message_headers_get_one(headers, "Retry-After") : nullptr;
    unsigned seconds = retry ? retry_after_seconds(retry, std::time(nullptr)) : 0;
    // the engine reports the announced length, or all bits set when the server announced none
    bool empty = webkit_uri_response_get_content_length(response) == 0;
    load_event(app, {LoadEventKind::answered, kWebErrorUnknown,
                     static_cast<int>(webkit_uri_response_get_status_code(response)), seconds, empty});
}

void on_responsiveness_changed(GObject*, GParamSpec*, gpointer data) {
    App& app = *static_cast<App*>(data);
    bool responsive = webkit_web_view_get_is_web_process_responsive(app.view);
    load_event(app, {responsive ? LoadEventKind::responsive : LoadEventKind::unresponsive});
}

// A failed top-level load: no connection brings the start page in error mode; any other failure
// but a cancellation brings its notice, never the engine's own error page.
gboolean on_navigation_completed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error, gpointer data) {
    int status = web_error_status(g_quark_to_string(error->domain), error->code);
    return load_event(*static_cast<App*>(data), {LoadEventKind::failed, status});
}

gboolean on_certificate_refused(WebKitWebView*, const char*, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data) {
    load_event(*static_cast<App*>(data), {LoadEventKind::certificate_refused});
    return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    load_event(*static_cast<App*>(data), {LoadEventKind::process_ended});
}

}  // namespace duvarel
