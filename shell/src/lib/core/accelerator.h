#pragma once
// The Alt+Enter full-screen toggle, in the web view's key-event terms.
#include <optional>

namespace duvarel {

inline constexpr int kKeyEventKindKeyDown = 0;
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

}  // namespace duvarel
