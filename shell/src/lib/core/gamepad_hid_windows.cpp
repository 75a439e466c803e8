#include "lib/core/gamepad_hid_windows.h"

#include <vector>

namespace duvarel {

GamepadReport read_hid_gamepad_report(PHIDP_PREPARSED_DATA device, const unsigned char* report,
                                      unsigned long size) {
    GamepadReport out;
    // the parser takes the report as writable bytes and writes nothing to them
    PCHAR bytes = reinterpret_cast<PCHAR>(const_cast<unsigned char*>(report));  // NOLINT
    HIDP_CAPS caps{};
    if (HidP_GetCaps(device, &caps) != HIDP_STATUS_SUCCESS) return out;
    if (ULONG most = HidP_MaxUsageListLength(HidP_Input, kHidButtonPage, device)) {
        std::vector<USAGE> held(most);
        ULONG count = most;
        if (HidP_GetUsages(HidP_Input, kHidButtonPage, 0, held.data(), &count, device, bytes, size) ==
            HIDP_STATUS_SUCCESS) {
            out.buttons.emplace(held.begin(), held.begin() + count);
        }
    }
    USHORT count = caps.NumberInputValueCaps;
    std::vector<HIDP_VALUE_CAPS> values(count);
    if (count == 0 || HidP_GetValueCaps(HidP_Input, values.data(), &count, device) != HIDP_STATUS_SUCCESS)
        return out;
    values.resize(count);
    for (const HIDP_VALUE_CAPS& v : values) {
        if (v.UsagePage != kHidGenericDesktopPage) continue;
        unsigned first = v.IsRange ? v.Range.UsageMin : v.NotRange.Usage;
        unsigned last = v.IsRange ? v.Range.UsageMax : v.NotRange.Usage;
        for (unsigned usage = first; usage <= last; ++usage) {
            if ((usage < kHidAxisX || usage > kHidAxisRz) && usage != kHidHatSwitch) continue;
            ULONG raw = 0;
            if (HidP_GetUsageValue(HidP_Input, kHidGenericDesktopPage, v.LinkCollection,
                                   static_cast<USAGE>(usage), &raw, device, bytes,
                                   size) != HIDP_STATUS_SUCCESS)
                continue;
            add_hid_value(out,
                          {static_cast<std::uint16_t>(usage), raw, v.BitSize, v.LogicalMin, v.LogicalMax});
        }
    }
    return out;
}

}  // namespace duvarel
