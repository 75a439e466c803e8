// The player's gamepads through Raw Input, their reports parsed by the system's HID parser.
#include "lib/win32/gamepads.h"

#include <algorithm>
#include <cstddef>

#include "lib/core/gamepad_hid_windows.h"

namespace duvarel {
namespace {

GamepadDevice* known_device(Gamepads& gamepads, HANDLE handle) {
    if (auto it = gamepads.devices.find(handle); it != gamepads.devices.end()) return &it->second;
    UINT size = 0;
    if (GetRawInputDeviceInfoW(handle, RIDI_PREPARSEDDATA, nullptr, &size) != 0 || size == 0) return nullptr;
    GamepadDevice device;
    device.parsed_descriptor.resize(size);
    if (GetRawInputDeviceInfoW(handle, RIDI_PREPARSEDDATA, device.parsed_descriptor.data(), &size) ==
        static_cast<UINT>(-1))
        return nullptr;
    return &gamepads.devices.emplace(handle, std::move(device)).first->second;
}

}  // namespace

bool listen_to_gamepads(HWND window) {
    RAWINPUTDEVICE wanted[std::size(kHidGamepadCollections)];
    for (std::size_t i = 0; i < std::size(wanted); ++i) {
        wanted[i] = {kHidGenericDesktopPage, kHidGamepadCollections[i], RIDEV_DEVNOTIFY, window};
    }
    return RegisterRawInputDevices(wanted, static_cast<UINT>(std::size(wanted)), sizeof wanted[0]) != FALSE;
}

bool gamepad_input_is_new_play(Gamepads& gamepads, HRAWINPUT input) {
    UINT size = 0;
    if (GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 ||
        size < sizeof(RAWINPUTHEADER))
        return false;
    std::vector<std::uint64_t> buffer((size + 7) / 8);  // RAWINPUT's own alignment
    if (GetRawInputData(input, RID_INPUT, buffer.data(), &size, sizeof(RAWINPUTHEADER)) ==
        static_cast<UINT>(-1))
        return false;
    const auto* raw = reinterpret_cast<const RAWINPUT*>(buffer.data());  // NOLINT
    if (raw->header.dwType != RIM_TYPEHID) return false;
    GamepadDevice* device = known_device(gamepads, raw->header.hDevice);
    if (!device) return false;
    const RAWHID& hid = raw->data.hid;
    constexpr std::size_t reports_at = offsetof(RAWINPUT, data) + offsetof(RAWHID, bRawData);
    if (std::uint64_t{hid.dwSizeHid} * hid.dwCount > size - std::min<std::size_t>(size, reports_at))
        return false;
    auto* parsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(device->parsed_descriptor.data());  // NOLINT
    bool play = false;
    for (DWORD i = 0; i < hid.dwCount; ++i) {
        const BYTE* bytes = hid.bRawData + std::size_t{i} * hid.dwSizeHid;
        if (std::equal(bytes, bytes + hid.dwSizeHid, device->last_report.begin(), device->last_report.end()))
            continue;
        device->last_report.assign(bytes, bytes + hid.dwSizeHid);
        play =
            take_gamepad_report(device->state, read_hid_gamepad_report(parsed, bytes, hid.dwSizeHid)) || play;
    }
    return play;
}

void forget_gamepad(Gamepads& gamepads, HANDLE device) {
    gamepads.devices.erase(device);
}

}  // namespace duvarel
