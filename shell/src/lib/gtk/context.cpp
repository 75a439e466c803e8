/*
 * Gathers what the client needs at startup, and decodes the built-in PNG into tightly packed RGBA
 * rows. Decoding yields nothing on failure instead of stopping the build.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "lib/gtk/app.h"

namespace duvarel {

std::string_view embedded_icon_png();

namespace {

// The built-in icon as RGBA pixels; nothing when it cannot be decoded.
std::optional<Icon> decode_icon(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // Closing completes the decode and reports a truncated image; after a failed write the loader
    // is already closed, so skipping it is right.
    bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<Icon> icon;
    if (decoded) {
        // The loader owns `decoded`. Either branch yields a reference of our own, so the single
        // unref below fits both.
        GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                              : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
        int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        Icon out{w, h, {}};
        out.rgba.reserve(static_cast<std::size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            // A row may be padded beyond its pixels, so only w * 4 bytes of each are copied: 128
            // for a width of 32.
            const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            out.rgba.insert(out.rgba.end(), row, row + static_cast<std::ptrdiff_t>(w) * 4);
        }
        g_object_unref(pixbuf);
        if (w > 0 && h > 0) icon = std::move(out);
    }
    g_object_unref(loader);
    return icon;
}

}  // namespace

EmbeddedContext build_embedded_context() {
    EmbeddedContext context;
    // Keeps a pointer, not a copy, so the configuration must outlive the context.
    context.config = &platform_config();
    context.assets = start_page_assets();
    context.default_icon = decode_icon(embedded_icon_png());
    context.package = {"Duvarel", context.config->version, "Cliente desktop do Duvarel", "duvarel-desktop"};
    return context;
}

}  // namespace duvarel
