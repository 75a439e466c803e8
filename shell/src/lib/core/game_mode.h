#pragma once
// Steam's game mode (a gamescope session, as on the Steam Deck and in Big Picture): the client
// takes the whole screen from the start, and the game's text fields raise the on-screen keyboard.
#include <cstdint>
#include <optional>
#include <string_view>

namespace duvarel {

// The environment's say: XDG_CURRENT_DESKTOP (a list split by ':'), SteamDeck and SteamGamepadUI;
// an unset variable is null.
struct SessionEnvironment {
    const char* current_desktop = nullptr;
    const char* steam_deck = nullptr;
    const char* steam_gamepad_ui = nullptr;
};

bool is_game_mode_session(const SessionEnvironment& env);

// The address Steam answers by showing its on-screen keyboard.
inline constexpr const char* kSteamKeyboardUri = "steam://open/keyboard";
inline constexpr const char* kSteamUriScheme = "steam";

// The element that took the focus in the page: its tag (`localName`), its `type` and whether it
// is editable content, read only or disabled.
struct FocusedElement {
    std::string_view tag;
    std::string_view type;
    bool content_editable = false;
    bool read_only = false;
};

// Whether the player can type into it: text areas, editable content and inputs of a text kind.
bool is_text_field(const FocusedElement& element);

// The keyboard follows the player's own touch, click or key: a page that moves the focus by
// itself raises nothing, and one input raises it at most once.
struct KeyboardState {
    std::optional<std::int64_t> last_input_ms;
    bool raised_for_input = false;
};

void note_keyboard_input(KeyboardState& state, std::int64_t now_ms);
// Times are a monotonic clock's milliseconds; true: ask the session for its keyboard now.
bool raise_keyboard(KeyboardState& state, const FocusedElement& element, std::int64_t now_ms);

}  // namespace duvarel
