#pragma once
// The Alt+Enter full-screen toggle and Esc in the page's full screen, in the web view's key-event terms.
#include <optional>

namespace duvarel {

inline constexpr int kKeyEventKindKeyDown = 0;
inline constexpr int kKeyEventKindKeyUp = 1;
inline constexpr int kKeyEventKindSystemKeyDown = 2;
inline constexpr unsigned kVirtualKeyEnter = 13;
inline constexpr unsigned kVirtualKeyF11 = 122;

// True for the key events that toggle full screen, Alt+Enter and F11; every such key-down counts,
// repeats included.
constexpr bool is_fullscreen_toggle(int kind, unsigned virtual_key) {
    return (kind == kKeyEventKindSystemKeyDown && virtual_key == kVirtualKeyEnter) ||
           (kind == kKeyEventKindKeyDown && virtual_key == kVirtualKeyF11);
}

// The full-screen state to set: the opposite of the current one, or on when it is unknown.
constexpr bool fullscreen_after_toggle(std::optional<bool> current) {
    return current ? !*current : true;
}

// Esc in the page's own full screen belongs to the game (its menu, its pause): a short press reaches
// the page as an ordinary key and the full screen stays; held this long, it leaves full screen, as
// browsers do for a page that locks the keyboard. The engine also leaves its full screen on F
// (measured): that key is the game's too. In the window's own full screen (F11, Alt+Enter) these
// keys are the page's as always.
inline constexpr unsigned kVirtualKeyEscape = 27;
inline constexpr unsigned kVirtualKeyF = 70;
inline constexpr unsigned kLeaveFullscreenHoldMs = 1500;

enum class FullscreenKeyRoute { as_usual, to_page, to_page_held_leaves };

constexpr FullscreenKeyRoute fullscreen_key_route(unsigned virtual_key, bool page_fullscreen) {
    if (!page_fullscreen) return FullscreenKeyRoute::as_usual;
    if (virtual_key == kVirtualKeyEscape) return FullscreenKeyRoute::to_page_held_leaves;
    if (virtual_key == kVirtualKeyF) return FullscreenKeyRoute::to_page;
    return FullscreenKeyRoute::as_usual;
}

}  // namespace duvarel
