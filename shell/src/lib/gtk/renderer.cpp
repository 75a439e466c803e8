// How the engine draws the game. Its fast path draws on the GPU through the graphics driver and
// hands the frames to the window as DMA-BUF buffers; a driver that is half installed, too old for
// GLES 2, or broken in another way leaves the window blank or makes the engine abort. Its safest
// path (no DMA-BUF renderer, no compositing, the processor's own painting) needs no more of the
// driver than a display. The client tries the driver before the engine starts, watches the game's
// view while it loads, and falls back by itself; the driver the fast path failed on is remembered
// beside the window's state, and an updated or another driver gets the fast path again.
//
// An older engine fault is mended here too: the DMA-BUF renderer shares the page's frames with the
// window through GBM buffers, and with NVIDIA's own driver those frames never reach the screen. The
// engine then draws through shared memory instead when WEBKIT_DISABLE_DMABUF_RENDERER is set, which
// is what this does when that driver's kernel module is loaded, or when the player sets
// DUVAREL_NO_DMABUF (or its first name, DUVAREL_SEM_DMABUF). That part can go once every WebKitGTK
// the client is packaged for draws the game on NVIDIA's own driver with neither variable set.
#include "lib/gtk/renderer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/core/desktop.h"
#include "lib/core/system.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/message_dialog.h"
#include "lib/gtk/start_page.h"
#include "lib/gtk/test_probe.h"
#include "lib/gtk/timers.h"
#include "lib/gtk/update.h"

namespace duvarel {
namespace {

constexpr std::size_t kDrawingStateBytes = 4096;

std::string drawing_state_path(const App& app) {
    gchar* path = g_build_filename(g_get_user_config_dir(), app.config.platform->identifier.c_str(),
                                   kDrawingStateFile, nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

std::string text_of(const GLubyte* text) {
    return text ? reinterpret_cast<const char*>(text) : "";
}

// The display the engine opens (one with no window, EGL's surfaceless platform) and a GLES 2 context
// on it. The display stays open: the engine opens the same one and finds it ready.
GraphicsDriver try_graphics_driver() {
    GraphicsDriver out;
    const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto get_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!client_extensions || !std::strstr(client_extensions, "EGL_MESA_platform_surfaceless") ||
        !get_display)
        return out;
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return out;
    out.display = true;
    using DriverName = const char* (*)(EGLDisplay);
    if (auto driver_name = reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName"))) {
        if (const char* name = driver_name(display)) out.driver = name;
    }
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglBindAPI(EGL_OPENGL_ES_API)
                             ? eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes)
                             : EGL_NO_CONTEXT;
    if (context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        out.context = true;
        out.renderer = text_of(glGetString(GL_RENDERER));
        out.version = text_of(glGetString(GL_VERSION));
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    return out;
}

void use_safe_path() {
    for (const char* variable : kSafeDrawingEngineVariables) ::setenv(variable, "1", 0);
}

// ---- The watch over the game's view ----------------------------------------------------------------

struct DrawingCheck {
    App* app = nullptr;
    WebKitWebView* view = nullptr;
    DrawingWatch watch;
    Timer look_timer;
};

// Whether the picture is one colour, from a grid of its pixels.
bool one_colour(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    if (!data || width <= 0 || height <= 0) return true;
    auto at = [&](int x, int y) {
        return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    };
    std::uint32_t first = at(0, 0);
    for (int y = 0; y < height; y += 7)
        for (int x = 0; x < width; x += 7)
            if (at(x, y) != first) return false;
    return true;
}

void drawing_event(DrawingCheck& check, DrawingEvent event);

// What the window shows of the view: the view drawn as for the screen, into a picture.
bool window_one_colour(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    bool one = one_colour(surface);
    cairo_surface_destroy(surface);
    return one;
}

// The page as the engine paints it, against what reached the window.
void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto& check = *static_cast<DrawingCheck*>(data);
    GError* error = nullptr;
    cairo_surface_t* page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    g_clear_error(&error);
    DrawingEvent event = DrawingEvent::look_told_nothing;
    if (page && !one_colour(page)) {
        event = window_one_colour(check.view) ? DrawingEvent::window_blank : DrawingEvent::window_shows_page;
    }
    if (page) cairo_surface_destroy(page);
    if (event == DrawingEvent::window_blank) probe_event("frame-blank");
    if (event == DrawingEvent::window_shows_page) probe_event("frame-shown");
    drawing_event(check, event);
    g_object_unref(view);
}

void look_at_window(DrawingCheck& check);

void schedule_look(DrawingCheck& check) {
    start_timer<DrawingCheck, &DrawingCheck::look_timer, look_at_window>(check, kFrameLookMs);
}

// A look counts only once the game's page draws the engine's own way (the start page has given
// way) in a window on screen.
void look_at_window(DrawingCheck& check) {
    StartPage* start = kept_with<StartPage>(check.view);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(check.app->window));
    bool on_screen = gtk_widget_get_mapped(GTK_WIDGET(check.view)) && window &&
                     !(gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
    if ((start && start->view) || !on_screen) {
        schedule_look(check);
        return;
    }
    g_object_ref(check.view);  // the watch stays until the answer is in
    webkit_web_view_get_snapshot(check.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, &check);
}

void report_no_drawing(DrawingCheck& check) {
    App& app = *check.app;
    std::fprintf(stderr, "%s\n", kNoDrawingLine);
    std::fflush(stderr);
    gtk_widget_hide(GTK_WIDGET(app.window));
    app.exit_status = 1;
    DialogRequest notice{no_drawing_text(app.graphics_driver.driver), kNoDrawingTitle, DialogKind::Error, "",
                         ""};
    bool shown = show_message_dialog(app, std::move(notice), [&app](bool) { quit_on_ui_thread(app); });
    if (!shown) g_application_quit(G_APPLICATION(app.application));
}

void fall_back(DrawingCheck& check) {
    App& app = *check.app;
    probe_event("drawing-fallback");
    std::string path = drawing_state_path(app);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    (void)replace_file(path, drawing_memory_text(drawing_memory_of(app.graphics_driver)));
    // The next process starts on the safe path even where the memory cannot be written.
    ::setenv(kSafeDrawingSwitch, "1", 1);
    restart_client(app);
}

void drawing_event(DrawingCheck& check, DrawingEvent event) {
    DrawingSteps steps = on_drawing_event(check.watch, event);
    if (steps.stop_looking)
        remove_source(check.look_timer);
    else if (event != DrawingEvent::page_committed && event != DrawingEvent::page_ended &&
             !check.watch.given_up)
        schedule_look(check);
    if (steps.fall_back) fall_back(check);
    if (steps.report_no_drawing) report_no_drawing(check);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED)
        drawing_event(*static_cast<DrawingCheck*>(data), DrawingEvent::page_committed);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto& check = *static_cast<DrawingCheck*>(data);
    bool already_given_up = check.watch.given_up;
    DrawingSteps steps = on_drawing_event(check.watch, DrawingEvent::page_ended);
    if (steps.fall_back) fall_back(check);
    if (steps.report_no_drawing) report_no_drawing(check);
    // a path that failed brings back nothing: no more processes start
    if (!steps.recover || already_given_up) g_signal_stop_emission_by_name(view, "web-process-terminated");
}

}  // namespace

void choose_renderer(App& app) {
    bool player_asks = switch_is_on(std::getenv(kSafeDrawingSwitch));
    if (!player_asks) app.graphics_driver = try_graphics_driver();
    bool nvidia =
        ::access("/sys/module/nvidia_drm", F_OK) == 0 || ::access("/proc/driver/nvidia/version", F_OK) == 0;
    bool player_switch =
        std::getenv(kNoDmabufSwitch) != nullptr || std::getenv(kNoDmabufSwitchAlias) != nullptr;
    if (use_dmabuf_fallback(player_switch, nvidia || software_rasterizer(app.graphics_driver),
                            std::getenv(kEngineDmabufVariable) != nullptr)) {
        ::setenv(kEngineDmabufVariable, "1", 0);
    }
    std::optional<DrawingMemory> memory;
    if (auto text = read_small_file(drawing_state_path(app), kDrawingStateBytes))
        memory = parse_drawing_memory(*text);
    app.drawing = choose_drawing_path(player_asks, app.graphics_driver, memory);
    if (app.drawing == DrawingPath::safe) use_safe_path();
    if (client_side_window_buffer(app.drawing, app.graphics_driver))
        ::setenv(kWindowBufferVariable, "image", 0);
}

void attach_drawing_watch(App& app, WebKitWebView* view) {
    DrawingCheck& check = keep_with(view, new DrawingCheck{});
    check.app = &app;
    check.view = view;
    check.watch.path = app.drawing;
    probe_event(app.drawing == DrawingPath::fast ? "drawing fast" : "drawing safe");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &check);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &check);
    if (app.drawing == DrawingPath::fast) schedule_look(check);
}

}  // namespace duvarel
