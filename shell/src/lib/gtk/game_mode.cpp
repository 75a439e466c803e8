#include "lib/gtk/game_mode.h"

#include <string>

#include "lib/core/game_mode.h"
#include "lib/gtk/kept.h"

namespace duvarel {
namespace {

constexpr const char* kHandler = "duvarelKeyboard";
// A world of the client's own: the page's script can neither reach the handler nor change what
// this script reads of the element.
constexpr const char* kWorld = "duvarel-keyboard";
constexpr const char* kScript = R"JS((function () {
  function send(t) {
    if (!t || t.nodeType !== 1) return;
    window.webkit.messageHandlers.duvarelKeyboard.postMessage(
      [String(t.localName || ""), String(t.type || ""), !!t.isContentEditable, !!(t.readOnly || t.disabled)]);
  }
  document.addEventListener("focusin", function (e) { send(e.target); }, true);
  // a field that has the focus already, touched again after the keyboard was put away
  document.addEventListener("pointerup", function (e) {
    if (e.target === document.activeElement) send(e.target);
  }, true);
})();)JS";

struct OnScreenKeyboard {
    KeyboardState state;
};

std::int64_t now_ms() {
    return g_get_monotonic_time() / 1000;
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
    note_keyboard_input(static_cast<OnScreenKeyboard*>(data)->state, now_ms());
    return FALSE;
}

std::string text_at(JSCValue* list, guint index) {
    JSCValue* value = jsc_value_object_get_property_at_index(list, index);
    gchar* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
}

bool flag_at(JSCValue* list, guint index) {
    JSCValue* value = jsc_value_object_get_property_at_index(list, index);
    bool out = jsc_value_to_boolean(value);
    g_object_unref(value);
    return out;
}

// Steam answers its own address with the keyboard; where no program takes it, nothing happens.
void ask_for_keyboard() {
    GAppInfo* steam = g_app_info_get_default_for_uri_scheme(kSteamUriScheme);
    if (!steam) return;
    GList uris{const_cast<char*>(kSteamKeyboardUri), nullptr, nullptr};
    (void)g_app_info_launch_uris(steam, &uris, nullptr, nullptr);
    g_object_unref(steam);
}

void on_focus(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* list = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_array(list)) return;
    std::string tag = text_at(list, 0);
    std::string type = text_at(list, 1);
    FocusedElement element{tag, type, flag_at(list, 2), flag_at(list, 3)};
    if (raise_keyboard(static_cast<OnScreenKeyboard*>(data)->state, element, now_ms())) ask_for_keyboard();
}

}  // namespace

void attach_on_screen_keyboard(WebKitWebView* view) {
    OnScreenKeyboard& keyboard = keep_with(view, new OnScreenKeyboard{});
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), &keyboard);
    g_signal_connect(view, "touch-event", G_CALLBACK(on_input), &keyboard);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), &keyboard);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(),
                     G_CALLBACK(on_focus), &keyboard);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
}

}  // namespace duvarel
