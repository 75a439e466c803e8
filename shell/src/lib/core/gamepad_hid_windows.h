#pragma once
// Windows only: a HID input report, parsed by the system's HID parser (hid.dll), in the gamepad
// rules' terms.
#include <windows.h>

// mingw-w64's HID headers declare hid.dll's functions without C linkage
extern "C" {
#include <hidsdi.h>  // hidpi.h, after the usages it needs
}

#include "lib/core/gamepad_report.h"

namespace duvarel {

// The buttons held on the button page, and the generic desktop page's axes and hat, of one input
// report of the device whose parsed descriptor is `device`. What the report does not carry (one of
// another report number) stays empty.
GamepadReport read_hid_gamepad_report(PHIDP_PREPARSED_DATA device, const unsigned char* report,
                                      unsigned long size);

}  // namespace duvarel
