#include "lib/gtk/page_process.h"

#include "lib/gtk/kept.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

void page_process_event(PageProcess& process, PageProcessEvent event);

void hang_time_over(PageProcess& process) {
    page_process_event(process, PageProcessEvent::hang_time_over);
}

// The question runs in a script world of the window's own, which the page's scripts never see.
void on_probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        g_object_unref(value);
    }
    g_clear_error(&error);
    page_process_event(*static_cast<PageProcess*>(data), PageProcessEvent::probe_answered);
    g_object_unref(view);
}

void send_probe(PageProcess& process) {
    g_object_ref(process.view);  // its watch stays until the answer is in
    webkit_web_view_evaluate_javascript(process.view, "0", -1, "duvarel-probe", nullptr, nullptr,
                                        on_probe_answered, &process);
}

// Feeds an event of the game view's page process to its watch and carries out what it calls for.
void page_process_event(PageProcess& process, PageProcessEvent event) {
    PageProcessSteps steps = on_page_process_event(process.watch, event);
    // test builds: the periods and the bound as they pass, so a test sees that no bound runs
    if (event == PageProcessEvent::probe_time) probe_event("page-probe");
    if (steps.stop_hang_timer && process.hang_timer.id) probe_event("hang-bound stopped");
    if (steps.stop_hang_timer) remove_source(process.hang_timer);
    if (steps.start_hang_timer) {
        probe_event("hang-bound started");
        start_timer<PageProcess, &PageProcess::hang_timer, hang_time_over>(process, process.hang_bound_ms);
    }
    if (steps.end_process) webkit_web_view_terminate_web_process(process.view);
    if (steps.send_probe) send_probe(process);
}

void on_responsiveness_changed(GObject*, GParamSpec*, gpointer data) {
    auto& process = *static_cast<PageProcess*>(data);
    bool responsive = webkit_web_view_get_is_web_process_responsive(process.view);
    page_process_event(process, responsive ? PageProcessEvent::responsive : PageProcessEvent::unresponsive);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
    page_process_event(*static_cast<PageProcess*>(data), PageProcessEvent::dialog_opened);
    return FALSE;  // the engine draws it over the page
}

// The engine's dialog is a child of the view's own; it goes when the player has answered it.
void on_view_child_removed(GtkContainer*, GtkWidget*, gpointer data) {
    auto& process = *static_cast<PageProcess*>(data);
    if (process.watch.dialog_open) page_process_event(process, PageProcessEvent::dialog_closed);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    page_process_event(*static_cast<PageProcess*>(data), PageProcessEvent::ended);
}

}  // namespace

PageProcess& attach_page_process_watch(WebKitWebView* view) {
    PageProcess& process = keep_with(view, new PageProcess{});
    process.view = view;
    process.hang_bound_ms = probe_bound_ms("DUVAREL_TEST_HANG_BOUND_MS", process.hang_bound_ms);
    process.probe_ms = probe_bound_ms("DUVAREL_TEST_PAGE_PROBE_MS", process.probe_ms);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &process);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed),
                     &process);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &process);
    g_signal_connect(view, "remove", G_CALLBACK(on_view_child_removed), &process);
    process.probe_timer.id = g_timeout_add(
        process.probe_ms,
        [](gpointer data) -> gboolean {
            page_process_event(*static_cast<PageProcess*>(data), PageProcessEvent::probe_time);
            return G_SOURCE_CONTINUE;
        },
        &process);
    return process;
}

}  // namespace duvarel
