#include "lib/gtk/containment.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "config/app_config.h"
#include "lib/core/containment.h"
#include "lib/core/desktop.h"
#include "lib/gtk/outside_links.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

// The window's hand-overs to the browser (one window, one state for the life of the process).
HandOverState& hand_overs() {
    static HandOverState state;
    return state;
}
std::string client_load;  // the last page the client itself loaded in the window

std::int64_t now_ms() {
    return g_get_monotonic_time() / 1000;
}

gboolean on_player_input(GtkWidget*, GdkEvent*, gpointer) {
    note_player_input(hand_overs(), now_ms());
    return FALSE;
}

GPid sandbox_check = 0;  // the probe under way, started early in the run

// bubblewrap needs namespaces that some systems do not give an ordinary user (no user namespaces,
// as in some containers); the engine then ends the client while it starts its first page. The
// same kind of namespaces are tried here first, by bubblewrap itself, while the client starts.
bool sandbox_can_run() {
    if (!sandbox_check) start_sandbox_check();
    if (!sandbox_check) return false;
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(sandbox_check, &status, 0);
    } while (waited < 0 && errno == EINTR);
    sandbox_check = 0;
    return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Cancelled before a destination is chosen: not a byte reaches the disk.
    g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, char*, gpointer) {
                         webkit_download_cancel(d);
                         return TRUE;
                     }),
                     nullptr);
    webkit_download_cancel(download);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    if (download_answer(url, player_input_recent(hand_overs(), now_ms())) == DownloadAnswer::to_browser) {
        open_externally(url->serialized);
    }
    probe_event(std::string("download-refused ") + (uri ? uri : ""));
}

PermissionKind permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::pointer_lock;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::screen_capture;
        if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::camera;
        return PermissionKind::microphone;
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard_read;
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::device_info;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return PermissionKind::media_key_system;
    if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request))
        return PermissionKind::media_plugins;
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return PermissionKind::website_data_access;
    return PermissionKind::unknown;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    bool granted = permission_granted(permission_kind(request));
    granted ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
    probe_event(std::string("permission ") + G_OBJECT_TYPE_NAME(request) +
                (granted ? " granted" : " refused"));
    return TRUE;
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    bool granted = permission_granted(permission_kind_by_name(webkit_permission_state_query_get_name(query)));
    webkit_permission_state_query_finish(
        query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

// The page's print() would open the print window over the game, a second window; a loop of them
// kept the player from closing the client. The player's own print key does nothing either.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    probe_event("print-refused");
    return TRUE;
}

GtkWidget* copy_window = nullptr;
GtkWidget* copy_entry = nullptr;

}  // namespace

void start_sandbox_check() {
    const char* argv[] = {"/usr/bin/bwrap", "--ro-bind",     "/",  "/",         "--unshare-pid",
                          "--unshare-ipc",  "--unshare-uts", "--", "/bin/true", nullptr};
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &sandbox_check, nullptr)) {
        sandbox_check = 0;
    }
}

void enable_web_sandbox(WebKitWebContext* context, const std::string& web_process_folder) {
    if (!sandbox_can_run()) {
        std::fprintf(stderr,
                     "Duvarel: isolamento da pagina indisponivel aqui (bubblewrap nao pode rodar); "
                     "pagina sem isolamento\n");
        std::fflush(stderr);
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_add_path_to_sandbox(context, web_process_folder.c_str(), TRUE);
}

void attach_containment(App& app) {
    g_signal_connect(app.view, "print", G_CALLBACK(on_print), &app);
    g_signal_connect(webkit_web_view_get_context(app.view), "download-started",
                     G_CALLBACK(on_download_started), nullptr);
    g_signal_connect(app.view, "permission-request", G_CALLBACK(on_permission_request), &app);
    g_signal_connect(app.view, "query-permission-state", G_CALLBACK(on_query_permission_state), &app);
    g_signal_connect(app.view, "button-press-event", G_CALLBACK(on_player_input), &app);
    g_signal_connect(app.window, "key-press-event", G_CALLBACK(on_player_input), &app);
}

bool answer_refused(WebKitResponsePolicyDecision* response, const std::optional<ParsedUrl>& url) {
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) return true;
    return webkit_response_policy_decision_is_main_frame_main_resource(response) && url &&
           !local_page_allowed(*url, client_load);
}

bool hand_over_allowed(const std::string& address) {
    HandOverAnswer answer = decide_hand_over(hand_overs(), address, now_ms());
    if (answer.report_burst) {
        std::fprintf(stderr, "%s\n", kHandOverBurstText);
        std::fflush(stderr);
    }
    return answer.open;
}

void show_address_to_copy(const std::string& address) {
    if (copy_window) {
        gtk_entry_set_text(GTK_ENTRY(copy_entry), address.c_str());
        probe_dialog(GTK_WINDOW(copy_window));
        return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", kNoBrowserText);
    gtk_window_set_title(GTK_WINDOW(dialog), "Duvarel");
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Copiar", 1, "Fechar", 2, nullptr);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), address.c_str());
    gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 48);
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry, FALSE,
                       FALSE, 0);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer e) {
                         if (response == 1) {
                             GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                             gtk_clipboard_set_text(clipboard, gtk_entry_get_text(GTK_ENTRY(e)), -1);
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     entry);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         copy_window = nullptr;
                         copy_entry = nullptr;
                     }),
                     nullptr);
    copy_window = dialog;
    copy_entry = entry;
    gtk_widget_show_all(dialog);
    probe_dialog(GTK_WINDOW(dialog));
}

void load_client_page(App& app, std::string_view address) {
    client_load = address;
    webkit_web_view_load_uri(app.view, client_load.c_str());
}

bool showing_client_notice(App& app) {
    // the page shown, not one on its way: that is the address that asks
    WebKitBackForwardListItem* shown =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(app.view));
    const char* uri = shown ? webkit_back_forward_list_item_get_uri(shown) : nullptr;
    std::optional<ParsedUrl> url = parse_url(uri ? uri : "");
    return url && is_local_address(*url) && !client_load.empty() && url->serialized == client_load;
}

void check_shown_document(App& app) {
    const char* uri = webkit_web_view_get_uri(app.view);
    const AppConfig& config = app_config();
    switch (shown_document_action(parse_url(uri ? uri : ""), config.allowedHosts, config.gamePath,
                                  webkit_web_view_can_go_back(app.view))) {
        case ShownDocumentAction::keep: return;
        case ShownDocumentAction::go_back: webkit_web_view_go_back(app.view); break;
        case ShownDocumentAction::reload_game:
            webkit_web_view_load_uri(app.view, config.gameUrl.c_str());
            break;
    }
    probe_event(std::string("document-refused ") + (uri ? uri : ""));
}

}  // namespace duvarel
