#include "lib/core/game_mode.h"

#include <algorithm>
#include <array>
#include <string>

#include "lib/core/ascii.h"
#include "lib/core/containment.h"

namespace duvarel {
namespace {

bool is_one(const char* value) {
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

bool is_game_mode_session(const SessionEnvironment& env) {
    if (is_one(env.steam_deck) || is_one(env.steam_gamepad_ui)) return true;
    if (env.current_desktop == nullptr) return false;
    std::string_view desktops = env.current_desktop;
    while (!desktops.empty()) {
        std::size_t end = desktops.find(':');
        if (ascii_lower(desktops.substr(0, end)) == "gamescope") return true;
        if (end == std::string_view::npos) break;
        desktops.remove_prefix(end + 1);
    }
    return false;
}

bool is_text_field(const FocusedElement& element) {
    if (element.read_only) return false;
    std::string tag = ascii_lower(element.tag);
    if (element.content_editable || tag == "textarea") return true;
    if (tag != "input") return false;
    std::string type = ascii_lower(element.type);
    // an input of an unknown type is a text field, as in the page
    static constexpr std::array<std::string_view, 16> kNotTyped = {
        "button", "checkbox", "color", "date",  "datetime-local", "file", "hidden", "image",
        "month",  "radio",    "range", "reset", "submit",         "time", "week",   "datetime"};
    return std::ranges::find(kNotTyped, type) == kNotTyped.end();
}

void note_keyboard_input(KeyboardState& state, std::int64_t now_ms) {
    state.last_input_ms = now_ms;
    state.raised_for_input = false;
}

bool raise_keyboard(KeyboardState& state, const FocusedElement& element, std::int64_t now_ms) {
    if (!is_text_field(element) || state.raised_for_input || !state.last_input_ms) return false;
    if (now_ms < *state.last_input_ms || now_ms - *state.last_input_ms > kPlayerInputMs) return false;
    state.raised_for_input = true;
    return true;
}

}  // namespace duvarel
