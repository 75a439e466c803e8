#pragma once
// A gamepad as its HID reports describe it, and when a report holds new play: the rules the
// Windows client reads the player's gamepads by (Raw Input gives it their reports as they are).
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "lib/core/web_platform.h"

namespace duvarel {

// The HID usages read (the generic desktop page, 0x01, and the button page, 0x09).
inline constexpr std::uint16_t kHidGenericDesktopPage = 0x01;
inline constexpr std::uint16_t kHidButtonPage = 0x09;
// The top-level collections that are the player's controllers: joystick, gamepad and multi-axis
// controller (a mouse, keyboard or system control is none of them).
inline constexpr std::uint16_t kHidGamepadCollections[] = {0x04, 0x05, 0x08};
inline constexpr std::uint16_t kHidAxisX = 0x30;  // X, Y, Z, Rx, Ry, Rz follow one another
inline constexpr std::uint16_t kHidAxisRz = 0x35;
inline constexpr std::uint16_t kHidHatSwitch = 0x39;

// What one report says of a gamepad. A control the report does not carry is left empty: a device
// may send its buttons and its sticks in reports of their own.
struct GamepadReport {
    std::optional<std::vector<std::uint16_t>> buttons;  // the usages of the buttons held
    std::optional<int> hat;                             // 0 centred, else 1 + the direction
    std::array<std::optional<double>, 6> axes;          // X, Y, Z, Rx, Ry, Rz, from -1 to 1
};

// A value field of a report, as the report holds it.
struct HidValue {
    std::uint16_t usage = 0;  // on the generic desktop page
    std::uint32_t raw = 0;    // `bits` wide; signed when the logical range goes below 0
    std::uint16_t bits = 0;
    std::int32_t logical_min = 0;
    std::int32_t logical_max = 0;
};

// An axis from its logical range to -1..1 (a value outside the range is held at its end; a range
// with nothing in it reads as the centre). A maximum below a non-negative minimum is the range's
// top written without its sign bit (0..65535 in two bytes reads back as 0..-1): it is read
// unsigned.
double hid_axis_position(const HidValue& value);
// A hat switch: 0 for a value outside its logical range (its null state, centred), else 1 plus
// the direction.
int hid_hat_direction(const HidValue& value);
// Takes the axes and the hat from a report's value; other usages are not the rules' business.
void add_hid_value(GamepadReport& report, const HidValue& value);

// What a device's reports said so far: the buttons and hat as last reported, and where each axis
// was at its last play.
struct GamepadState {
    GamepadReport last;
    std::array<GamepadAxis, 6> axes;
};

// Takes `report` into `state` (empty until the device's first report, which counts as no play):
// true when a control it carries changed into play. A button pressed that was not held, the hat
// pushed or turned, a stick or trigger moved a quarter of its travel from where it was at its last
// play (the rules of gamepad_input_is_play and gamepad_axis_is_play). A button held, a stick
// drifting at rest or a device repeating its last report is no new play.
bool take_gamepad_report(GamepadState& state, const GamepadReport& report);

}  // namespace duvarel
