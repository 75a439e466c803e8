#pragma once
// How the engine draws the game: its fast path (the GPU, through the graphics driver) or its safest
// one (the processor, into shared memory), which the client falls back to by itself when the fast
// path fails on this machine's driver, and remembers for that driver.
#include <optional>
#include <string>
#include <string_view>

namespace duvarel {

enum class DrawingPath { fast, safe };

// What the client learns of the graphics driver before the engine starts, the way the engine opens
// it (a display with no window, a GLES 2 context on it).
struct GraphicsDriver {
    bool display = false;  // the display could be opened
    bool context = false;  // ... and a context made current on it
    std::string driver;    // the driver's name ("iris", "swrast"); empty when not known
    std::string renderer;  // the GL renderer and version, once a context was made
    std::string version;
};

// What the client remembers: the driver the fast path failed on.
struct DrawingMemory {
    std::string driver;
    std::string renderer;
    std::string version;
};

// The player asks for the safe path with this variable (any value but "0" or empty).
inline constexpr const char* kSafeDrawingSwitch = "DUVAREL_SAFE_DRAWING";
// The engine's own switches for its safest path; a value the player set for one is left alone.
inline constexpr const char* kSafeDrawingEngineVariables[] = {
    "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_SKIA_ENABLE_CPU_RENDERING"};
// The file beside the window's state that holds the memory.
inline constexpr const char* kDrawingStateFile = ".drawing-state.json";

bool switch_is_on(const char* value);

// The path at start: the safe one when the player asks for it, when the driver cannot open what
// the fast path needs, or when the fast path already failed on this very driver (its name, renderer
// and version: an updated or another driver gets the fast path again).
DrawingPath choose_drawing_path(bool player_asks, const GraphicsDriver& driver,
                                const std::optional<DrawingMemory>& memory);

// The window's double buffer. GTK keeps it in the X server by default: a new pixmap of the window's
// size for every frame the view draws, which the X server allocates and faults in (5.3 ms of its
// CPU a frame for a 3D scene at 1280x800, against 0.4 ms for chromium). Where the engine's frames
// come from the processor anyway (its safe path, or a driver that rasterizes in software) a buffer in
// the client's own memory costs the X server one copy a frame (0.45 ms); with a GPU the view draws
// through GL into the window's own buffer, which a client-side one would read back.
// A software rasterizer also draws more frames through the engine's shared-memory path than through
// its DMA-BUF renderer, which without a GPU copies every frame once more (PixiJS 980 against 1240
// frames in 20 s, three.js 650 against 750): the DMA-BUF renderer is switched off for it.
bool software_rasterizer(const GraphicsDriver& driver);
bool client_side_window_buffer(DrawingPath path, const GraphicsDriver& driver);
inline constexpr const char* kWindowBufferVariable = "GDK_RENDERING";  // "image": the client's memory

DrawingMemory drawing_memory_of(const GraphicsDriver& driver);
// The memory's file: unreadable or foreign text reads as none.
std::optional<DrawingMemory> parse_drawing_memory(std::string_view text);
std::string drawing_memory_text(const DrawingMemory& memory);

// ---- While the game runs ----------------------------------------------------------------------

// The page's process ending this many times in a row with no page shown in between is taken as
// the drawing path failing (the engine ends it when the driver cannot draw): it is not started again.
inline constexpr unsigned kPageEndsInARow = 3;
// Once the game's page draws the engine's own way, the window is looked at this often; this many
// looks in a row that find the window empty while the page has something to show mean the frames
// do not reach the screen.
inline constexpr unsigned kFrameLookMs = 1000;
inline constexpr unsigned kBlankLooksInARow = 3;
// Looks that can tell nothing (the page shows one colour) stop after this many.
inline constexpr unsigned kMostFrameLooks = 30;
// Where the engine draws in a GPU process of its own (WebView2), that process ending is recovered
// (the game comes back as after a crash of its page); after this many in one run the client starts
// again with the engine's GPU off, and remembers it.
inline constexpr unsigned kGpuProcessEndsInARun = 3;

struct DrawingWatch {
    DrawingPath path = DrawingPath::fast;
    unsigned ends_in_a_row = 0;
    unsigned blank_looks = 0;  // in a row
    unsigned looks = 0;
    unsigned gpu_process_ends = 0;  // in this run
    bool frame_seen = false;        // a frame of the game's page has reached the window: looks stop
    bool given_up = false;          // the path failed: nothing more is done
};

enum class DrawingEvent {
    page_committed,     // the game's view committed a page (its process runs and shows)
    page_ended,         // the game's view's page process ended
    gpu_process_ended,  // the engine's GPU process ended (WebView2)
    window_shows_page,  // a look found the page's frame in the window
    window_blank,       // a look found the window one colour while the page is not
    look_told_nothing,  // the page itself is one colour, or could not be looked at
};

struct DrawingSteps {
    bool recover = false;  // page_ended: bring the page back as after any crash
    bool stop_looking = false;
    bool fall_back = false;          // remember the driver and start again on the safe path
    bool report_no_drawing = false;  // no path draws: tell the player, then end with status 1
};

DrawingSteps on_drawing_event(DrawingWatch& state, DrawingEvent event);

// What the player reads when no path draws, naming the driver when it is known.
std::string no_drawing_text(std::string_view driver);
inline constexpr const char* kNoDrawingTitle = "Duvarel";
// The line on standard error.
inline constexpr const char* kNoDrawingLine =
    "duvarel: the graphics driver cannot draw the game on any of the engine's paths";

}  // namespace duvarel
