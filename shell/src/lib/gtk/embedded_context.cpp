#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "lib/gtk/app.h"

namespace duvarel {

std::string_view embedded_icon_png();

namespace {

// The built-in icon; nothing when it cannot be decoded.
GdkPixbuf* decode_icon(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns, so a reference is taken before the loader is
    // released; the caller then owns the icon.
    if (icon) g_object_ref(icon);
    g_object_unref(loader);
    return icon;
}

}  // namespace

GdkPixbuf* decode_default_icon() {
    return decode_icon(embedded_icon_png());
}

}  // namespace duvarel
