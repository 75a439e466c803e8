#include "lib/gtk/load_failures.h"

#include <string>

#include "lib/core/web_error.h"
#include "lib/gtk/timers.h"

namespace duvarel {
namespace {

void answer_time_over(App& app) {
    load_event(app, {LoadEventKind::answer_time_over});
}

}  // namespace

bool load_event(App& app, const LoadEvent& event) {
    LoadSteps steps = on_load_event(app.loads, event);
    if (steps.stop_answer_timer) remove_source(app.answer_timer);
    if (steps.start_answer_timer) {
        start_timer<&App::answer_timer, answer_time_over>(app, kLoadAnswerTimeoutSeconds * 1000);
    }
    if (steps.stop_loading) webkit_web_view_stop_loading(app.view);
    if (steps.show.empty()) return false;
    webkit_web_view_load_uri(app.view, std::string(steps.show).c_str());
    return true;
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
