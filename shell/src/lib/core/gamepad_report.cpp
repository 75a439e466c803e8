#include "lib/core/gamepad_report.h"

#include <algorithm>

#include "lib/core/web_platform.h"

namespace duvarel {
namespace {

// The field's value, and its logical range, as numbers.
struct Logical {
    std::int64_t value, min, max;
};

Logical logical(const HidValue& v) {
    const unsigned bits = std::clamp<unsigned>(v.bits, 1, 32);
    const std::uint64_t mask = bits == 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << bits) - 1;
    std::int64_t value = static_cast<std::int64_t>(v.raw & mask);
    std::int64_t min = v.logical_min, max = v.logical_max;
    if (min < 0) {
        if (value & (std::int64_t{1} << (bits - 1))) value -= static_cast<std::int64_t>(mask) + 1;
    } else if (max < min) {
        max = static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(max)) & mask);
    }
    return {value, min, max};
}

}  // namespace

double hid_axis_position(const HidValue& v) {
    Logical l = logical(v);
    if (l.max <= l.min) return 0;
    double position = static_cast<double>(l.value - l.min) / static_cast<double>(l.max - l.min) * 2 - 1;
    return std::clamp(position, -1.0, 1.0);
}

int hid_hat_direction(const HidValue& v) {
    Logical l = logical(v);
    if (l.value < l.min || l.value > l.max) return 0;
    return static_cast<int>(l.value - l.min) + 1;
}

void add_hid_value(GamepadReport& report, const HidValue& value) {
    if (value.usage >= kHidAxisX && value.usage <= kHidAxisRz) {
        report.axes[value.usage - kHidAxisX] = hid_axis_position(value);
    } else if (value.usage == kHidHatSwitch) {
        report.hat = hid_hat_direction(value);
    }
}

bool take_gamepad_report(GamepadState& state, const GamepadReport& report) {
    bool play = false;
    GamepadReport& last = state.last;
    if (report.buttons) {
        if (last.buttons) {
            for (std::uint16_t button : *report.buttons) {
                if (std::find(last.buttons->begin(), last.buttons->end(), button) == last.buttons->end())
                    play = play || gamepad_input_is_play(GamepadInput::button_press, 1);
            }
        }
        last.buttons = report.buttons;
    }
    if (report.hat) {
        if (last.hat && *last.hat != *report.hat)
            play = play || gamepad_input_is_play(GamepadInput::hat, *report.hat);
        last.hat = report.hat;
    }
    for (std::size_t i = 0; i < report.axes.size(); ++i) {
        if (report.axes[i]) play = gamepad_axis_is_play(state.axes[i], *report.axes[i]) || play;
    }
    return play;
}

}  // namespace duvarel
