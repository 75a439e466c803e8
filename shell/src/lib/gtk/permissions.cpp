#include "lib/gtk/permissions.h"

#include <string>

#include "lib/core/containment.h"
#include "lib/core/web_platform.h"
#include "lib/gtk/test_probe.h"
#include "lib/gtk/web_platform.h"

namespace duvarel {
namespace {

PermissionKind permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::pointer_lock;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
    // One request can cover several devices, and the first match names it: camera with microphone
    // counts as camera, so microphone is what remains when neither display nor video is asked for.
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

// Decides at once, inside the signal; TRUE ends the emission, so no later handler answers the same
// request again.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    PermissionKind kind = permission_kind(request);
    bool granted = permission_granted(kind);
    granted ? webkit_permission_request_allow(request) : webkit_permission_request_deny(request);
    probe_event(std::string("permission ") + G_OBJECT_TYPE_NAME(request) + " " +
                std::string(permission_kind_name(kind)) + (granted ? " granted" : " refused"));
    return TRUE;
}

gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer) {
    PermissionKind kind = permission_kind_by_name(webkit_permission_state_query_get_name(query));
    bool granted = permission_granted(kind);
    if (kind == PermissionKind::screen_wake_lock) {
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        granted = granted && GTK_IS_WINDOW(window) && grant_wake_lock(window_seen(GTK_WINDOW(window)));
    }
    webkit_permission_state_query_finish(
        query, granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

}  // namespace

void attach_permissions(WebKitWebView* view) {
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), nullptr);
}

}  // namespace duvarel
