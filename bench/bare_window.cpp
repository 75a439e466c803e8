// The bare engine, for comparison: a GTK window whose whole area is a WebKitGTK view that loads the
// given address directly, nothing else. Logs "<ms> committed|finished <uri>" lines (wall clock) to $BARE_LOG.
//
// With BARE_SANDBOX set, the page's process runs in the engine's bubblewrap sandbox.
//
// Usage: bare_window <address> [trusted-certificate.pem]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void log_event(const char* event, const char* uri) {
    const char* path = g_getenv("BARE_LOG");
    // Without BARE_LOG nothing is logged, and the window behaves the same.
    if (!path) return;
    // Opened for append and closed again for each event, so a line is handed to the system at once
    // and survives the window being killed.
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%lld %s %s\n", static_cast<long long>(g_get_real_time() / 1000), event, uri);
        std::fclose(f);
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) log_event("committed", webkit_web_view_get_uri(view));
    if (event == WEBKIT_LOAD_FINISHED) log_event("finished", webkit_web_view_get_uri(view));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        log_event("navigation", webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    // FALSE leaves the decision to WebKit's default handling; the handler merely observes
    // navigations.
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // Counted after gtk_init, which takes the GTK options it recognises out of argv.
    if (argc < 2) return 2;
    WebKitWebContext* context = webkit_web_context_get_default();
    // The sandbox setting has to precede the first web process, hence before the view is created.
    if (g_getenv("BARE_SANDBOX")) webkit_web_context_set_sandbox_enabled(context, TRUE);
    if (argc > 2) {
        GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], nullptr);
        GUri* uri = g_uri_parse(argv[1], G_URI_FLAGS_NONE, nullptr);
        // Errors are discarded above: an unreadable certificate or address adds no exception, and
        // the load goes on under the normal TLS checks.
        if (cert && uri)
            webkit_web_context_allow_tls_certificate_for_host(context, cert, g_uri_get_host(uri));
        if (uri) g_uri_unref(uri);
        if (cert) g_object_unref(cert);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    // Connected before the load starts, so its first events are not missed.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    // The load is asynchronous: its committed and finished signals arrive once gtk_main runs, so
    // this line precedes theirs in the log.
    log_event("requested", argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
