#pragma once
// The player's gamepads, read natively through Raw Input (never from the page): which of their
// reports hold new play. What play keeps awake is the window's business (window.cpp).
#include <windows.h>

#include <cstdint>
#include <map>
#include <vector>

#include "lib/core/gamepad_report.h"

namespace duvarel {

struct GamepadDevice {
    std::vector<unsigned char> parsed_descriptor;  // the system's preparsed data, for its parser
    GamepadState state;                            // what its reports said so far
    std::vector<unsigned char> last_report;        // as it came: a pad repeating it is not parsed again
};

struct Gamepads {
    std::map<HANDLE, GamepadDevice> devices;  // by Raw Input's handle, until the device leaves
    bool in_use = false;                      // played within the idle bound
    bool timer_armed = false;
    std::uint64_t last_play_ms = 0;  // GetTickCount64
    std::int64_t idle_ms = 0;
};

// Asks the system for the input of the player's joysticks, gamepads and multi-axis controllers
// (and their arrivals and departures) in `window`'s messages, while it is in front.
bool listen_to_gamepads(HWND window);

// One WM_INPUT: true when a gamepad's report in it holds new play.
bool gamepad_input_is_new_play(Gamepads& gamepads, HRAWINPUT input);

// A device left (WM_INPUT_DEVICE_CHANGE, GIDC_REMOVAL).
void forget_gamepad(Gamepads& gamepads, HANDLE device);

}  // namespace duvarel
