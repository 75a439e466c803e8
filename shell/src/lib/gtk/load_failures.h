#pragma once
// The game view's failed loads, its loads that get no answer or an empty one, and its page process's
// end or silence.
#include "lib/core/load_watch.h"
#include "lib/gtk/app.h"

namespace duvarel {

// Feeds an event of the game's view to the load watch and carries out what it calls for. True when
// the window is being sent to a page of its own (the start page's error mode or a notice).
bool load_event(App& app, const LoadEvent& event);
// Feeds an event of the game view's page process to its watch and carries out what it calls for.
void page_process_event(App& app, PageProcessEvent event);

// The game's server answered a top-level load of a game page (from the response's policy decision).
void game_page_answered(App& app, WebKitURIResponse* response);
// Asks the game view's page process a question every probe period, so that a process that stops
// answering is noticed without the player's input.
void start_page_process_probe(App& app);
// The game view's "notify::is-web-process-responsive".
void on_responsiveness_changed(GObject*, GParamSpec*, gpointer data);

// The game view's "load-failed", "load-failed-with-tls-errors" and "web-process-terminated".
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError* error, gpointer data);
gboolean on_certificate_refused(WebKitWebView*, const char*, GTlsCertificate*, GTlsCertificateFlags,
                                gpointer data);
// The game view's "script-dialog" and its container's "remove": while the page's dialog is open, its
// process waits for the player and is not taken for hung.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data);
void on_view_child_removed(GtkContainer*, GtkWidget*, gpointer data);
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);

}  // namespace duvarel
