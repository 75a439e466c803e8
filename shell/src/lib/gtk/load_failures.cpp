#include "lib/gtk/load_failures.h"

#include <ctime>
#include <string>

#include "lib/core/web_error.h"
#include "lib/gtk/containment.h"
#include "lib/gtk/timers.h"

namespace duvarel {
namespace {

void answer_time_over(App& app) {
    load_event(app, {LoadEventKind::answer_time_over});
}

void hang_time_over(App& app) {
    page_process_event(app, PageProcessEvent::hang_time_over);
}

void on_document_read(GObject* resource, GAsyncResult* result, gpointer data) {
    gsize length = 0;
    GError* error = nullptr;
    guchar* bytes =
        webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &length, &error);
    g_clear_error(&error);
    LoadEvent event{LoadEventKind::document_measured};
    // an empty document reads as one zero byte (a lone zero byte would show nothing either)
    event.empty = bytes && (length == 0 || (length == 1 && bytes[0] == 0));
    g_free(bytes);
    load_event(*static_cast<App*>(data), event);
}

void measure_document(App& app) {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(app.view);
    if (!resource) {
        load_event(app, {LoadEventKind::document_measured});
        return;
    }
    webkit_web_resource_get_data(resource, nullptr, on_document_read, &app);
}

// The question runs in a script world of the window's own, which the page's scripts never see.
void on_probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    }
    g_clear_error(&error);
    page_process_event(*static_cast<App*>(data), PageProcessEvent::probe_answered);
}

void send_probe(App& app) {
    webkit_web_view_evaluate_javascript(app.view, "0", -1, "duvarel-probe", nullptr, nullptr,
                                        on_probe_answered, &app);
}

}  // namespace

bool load_event(App& app, const LoadEvent& event) {
    LoadSteps steps = on_load_event(app.loads, event);
    if (steps.stop_answer_timer) remove_source(app.answer_timer);
    if (steps.start_answer_timer) {
        start_timer<&App::answer_timer, answer_time_over>(app, app.answer_bound_ms);
    }
    if (steps.stop_loading) webkit_web_view_stop_loading(app.view);
    if (steps.measure_document) measure_document(app);
    if (steps.show.empty()) return false;
    load_client_page(app, steps.show);
    return true;
}

void page_process_event(App& app, PageProcessEvent event) {
    PageProcessSteps steps = on_page_process_event(app.page_process, event);
    if (steps.stop_hang_timer) remove_source(app.hang_timer);
    if (steps.start_hang_timer) start_timer<&App::hang_timer, hang_time_over>(app, app.hang_bound_ms);
    if (steps.end_process) webkit_web_view_terminate_web_process(app.view);
    if (steps.send_probe) send_probe(app);
}

void game_page_answered(App& app, WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* retry = headers ? soup_message_headers_get_one(headers, "Retry-After") : nullptr;
    unsigned seconds = retry ? retry_after_seconds(retry, std::time(nullptr)) : 0;
    // The response's own length reads 0 both for an announced empty body and for none announced (a
    // body in chunks, or one ended by closing): the headers tell which.
    SoupEncoding encoding = headers ? soup_message_headers_get_encoding(headers) : SOUP_ENCODING_NONE;
    bool announced = encoding == SOUP_ENCODING_CONTENT_LENGTH || encoding == SOUP_ENCODING_NONE;
    bool empty = encoding == SOUP_ENCODING_NONE || (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
                                                    soup_message_headers_get_content_length(headers) == 0);
    load_event(app,
               {LoadEventKind::answered, kWebErrorUnknown,
                static_cast<int>(webkit_uri_response_get_status_code(response)), seconds, empty, !announced});
}

void start_page_process_probe(App& app) {
    g_timeout_add(
        app.page_probe_ms,
        [](gpointer data) -> gboolean {
            page_process_event(*static_cast<App*>(data), PageProcessEvent::probe_time);
            return G_SOURCE_CONTINUE;
        },
        &app);
}

void on_responsiveness_changed(GObject*, GParamSpec*, gpointer data) {
    App& app = *static_cast<App*>(data);
    bool responsive = webkit_web_view_get_is_web_process_responsive(app.view);
    page_process_event(app, responsive ? PageProcessEvent::responsive : PageProcessEvent::unresponsive);
}

// A failed top-level load: no connection brings the start page in error mode; any other failure
// but a cancellation brings its notice, never the engine's own error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error, gpointer data) {
    int status = web_error_status(g_quark_to_string(error->domain), error->code);
    return load_event(*static_cast<App*>(data), {LoadEventKind::failed, status});
}

gboolean on_certificate_refused(WebKitWebView*, const char*, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data) {
    load_event(*static_cast<App*>(data), {LoadEventKind::certificate_refused});
    return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
    page_process_event(*static_cast<App*>(data), PageProcessEvent::dialog_opened);
    return FALSE;  // the engine draws it over the page
}

// The engine's dialog is a child of the view's own; it goes when the player has answered it.
void on_view_child_removed(GtkContainer*, GtkWidget*, gpointer data) {
    App& app = *static_cast<App*>(data);
    if (app.page_process.dialog_open) page_process_event(app, PageProcessEvent::dialog_closed);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    App& app = *static_cast<App*>(data);
    page_process_event(app, PageProcessEvent::ended);
    load_event(app, {LoadEventKind::process_ended});
}

}  // namespace duvarel
