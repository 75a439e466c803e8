#pragma once
// What the game page gets from the engine beyond its defaults, what the client says about it at
// start, and when the client keeps the screen awake for the game.
#include <cstdint>
#include <string>
#include <string_view>

namespace duvarel {

// Engine features that are off by default and that games use; each passed the client's own tests
// (containment, the page's acts). By the engine's feature identifiers.
inline constexpr std::string_view kGameFeatures[] = {
    "AllowWebGLInWorkers",  // OffscreenCanvas with WebGL in a worker (engines that draw off the main thread)
    "StorageAPI",           // navigator.storage: persist(), persisted()
    "StorageAPIEstimate",   // navigator.storage.estimate(): games check room before caching assets
};

// What the support line says about the client and its engine.
struct Capabilities {
    std::string engine;           // the engine's name and version, e.g. "WebKitGTK 2.50.6"
    bool threads = false;         // SharedArrayBuffer and shared WebAssembly memory
    bool media_decoders = false;  // AAC, H.264 and MP3 (and Media Source, WebCodecs over them)
    bool av1_decoder = false;
    bool webgl_in_workers = false;
    bool storage_estimate = false;
    bool webrtc = false;
    bool webgpu = false;
    // An engine that gives the game's features by itself, neither turned on or off by the client nor
    // read back by it (WebView2): its name, and each feature above is said to be "<name>'s own"
    // instead of on, off or absent. Empty where the fields above say what the client found.
    std::string engine_own{};
    bool gpu_off = false;  // the engine draws without the GPU (the safe drawing path): said at the end
};

// One line for standard error at start, so support can read from a player's terminal what the game
// gets: "recursos da página: <engine>; threads on; ...".
std::string capability_line(const Capabilities& capabilities);

// ---- Keys the client hands the page -------------------------------------------------------------
// In the page's full screen the client takes Esc (and on Linux F) before the engine, which would
// leave full screen on them, and gives the page the key's event itself: a script that dispatches
// it to the page's focused element. Only Esc and F are known; any other key gives no script.
struct PageKey {
    bool down = true;  // keydown, else keyup
    unsigned virtual_key = 0;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool repeat = false;
};
std::string page_key_script(const PageKey& key);

// Leaves the page's full screen (a held Esc).
inline constexpr const char* kLeavePageFullscreenScript =
    "document.exitFullscreen && document.exitFullscreen()";

// ---- Keeping the screen awake ----------------------------------------------------------------
// A player on a controller touches no key for minutes: while the game fills the screen, or a
// gamepad was used lately, the client asks the desktop not to blank the screen or go idle. Never
// for a window the player cannot see.
struct IdleState {
    bool window_visible = false;  // mapped and not minimized (iconified)
    bool fullscreen = false;      // the window's own or the page's
    bool gamepad_in_use = false;  // a gamepad's input within kGamepadIdleSeconds
};

inline constexpr unsigned kGamepadIdleSeconds = 5 * 60;

// What a gamepad reports. A button pressed, or the d-pad pushed, is play; releases are never.
enum class GamepadInput { button_press, hat };
bool gamepad_input_is_play(GamepadInput input, double value);

// A stick or trigger (its position from -1 to 1) is play once it has moved a quarter of its whole
// travel from where it was at its last play (its first position only marks that place): a worn
// stick or trigger drifting around its rest never gets that far, and does not hold the screen on
// for a controller left on the desk. Kept per axis of each device.
struct GamepadAxis {
    bool known = false;
    double reference = 0;
};
bool gamepad_axis_is_play(GamepadAxis& axis, double position);

// How long a gamepad last played at `last_play_ms` still counts as in use at `now_ms`
// (milliseconds of a monotonic clock); 0 once it no longer does. Never more than `idle_ms`.
std::int64_t gamepad_use_left_ms(std::int64_t last_play_ms, std::int64_t now_ms,
                                 std::int64_t idle_ms = std::int64_t{kGamepadIdleSeconds} * 1000);

constexpr bool keep_screen_awake(const IdleState& state) {
    return state.window_visible && (state.fullscreen || state.gamepad_in_use);
}

// The page's own wake lock (navigator.wakeLock) is granted while the game can be seen.
constexpr bool grant_wake_lock(bool window_visible) {
    return window_visible;
}

// What the desktop is told the inhibition is for.
inline constexpr const char* kKeepAwakeReason = "Jogo em andamento";

}  // namespace duvarel
