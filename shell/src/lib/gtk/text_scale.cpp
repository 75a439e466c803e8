#include "lib/gtk/text_scale.h"

#include <optional>
#include <string>

#include "lib/core/text_scale.h"
#include "lib/gtk/kept.h"

namespace duvarel {
namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kTextScalingKey = "text-scaling-factor";

struct TextScale {
    WebKitWebView* view = nullptr;
    GSettings* interface = nullptr;  // null where GNOME's schema is not installed
    GtkSettings* gtk = nullptr;
    gulong gtk_handler = 0;
    ~TextScale() {
        if (interface) g_object_unref(interface);
        if (gtk_handler) g_signal_handler_disconnect(gtk, gtk_handler);
    }
};

// GNOME's factor counts only where the player set it: the schema's default says nothing, and
// other desktops say it through Xft.dpi.
std::optional<double> gnome_factor(GSettings* interface) {
    if (!interface) return std::nullopt;
    GVariant* value = g_settings_get_user_value(interface, kTextScalingKey);
    if (!value) return std::nullopt;
    std::optional<double> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) out = g_variant_get_double(value);
    g_variant_unref(value);
    return out;
}

// GTK's view of Xft.dpi: the session's Xft/DPI, else the X resource; in 1024ths, -1 when unset.
std::optional<double> xft_dpi(GtkSettings* gtk) {
    if (!gtk) return std::nullopt;
    int dpi = -1;
    g_object_get(gtk, "gtk-xft-dpi", &dpi, nullptr);
    if (dpi <= 0) return std::nullopt;
    return dpi / 1024.0;
}

void apply(TextScale& scale) {
    std::optional<double> dpi = xft_dpi(scale.gtk);
    double zoom = page_zoom_for_text_scale(gnome_factor(scale.interface), dpi);
    webkit_web_view_set_zoom_level(scale.view, view_zoom_level(zoom, dpi));
}

void on_change(gpointer, gpointer, gpointer data) {
    apply(*static_cast<TextScale*>(data));
}

}  // namespace

void attach_text_scale(WebKitWebView* view) {
    TextScale& scale = keep_with(view, new TextScale{});
    scale.view = view;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
    if (schema) {
        if (g_settings_schema_has_key(schema, kTextScalingKey)) {
            scale.interface = g_settings_new(kInterfaceSchema);
            g_signal_connect(scale.interface, (std::string("changed::") + kTextScalingKey).c_str(),
                             G_CALLBACK(on_change), &scale);
        }
        g_settings_schema_unref(schema);
    }
    scale.gtk = gtk_widget_get_settings(GTK_WIDGET(view));
    if (scale.gtk)
        scale.gtk_handler = g_signal_connect(scale.gtk, "notify::gtk-xft-dpi", G_CALLBACK(on_change), &scale);
    apply(scale);
}

}  // namespace duvarel
