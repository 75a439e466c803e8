// Windows only: a gamepad's reports through the system's own HID parser, from a report descriptor
// as a controller would send it. The parsed descriptor comes from hidparse.sys (the parser the HID
// driver stack itself runs; wine lets a program load it, Windows does not).
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "lib/core/gamepad_hid_windows.h"

namespace duvarel {
namespace {

// hidparse.sys's descriptor parser, as its driver interface declares it.
struct CollectionDesc {
    USAGE usage_page, usage;
    UCHAR collection_number, reserved[15];
    USHORT input_length, output_length, feature_length, preparsed_length;
    PHIDP_PREPARSED_DATA preparsed;
};
struct DeviceDesc {
    CollectionDesc* collections;
    ULONG collection_count;
    void* report_ids;
    ULONG report_id_count;
    ULONG debug[8];
};
using GetCollectionDescription = NTSTATUS(WINAPI*)(const UCHAR*, ULONG, int, DeviceDesc*);
using FreeCollectionDescription = void(WINAPI*)(DeviceDesc*);

// A gamepad with two input reports: 1, eight buttons and a hat (0..7, with a null state); 2, the
// X and Y of a stick (0..255) and a signed 16-bit Z.
const UCHAR kDescriptor[] = {
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,  // generic desktop, gamepad, application collection
    0x85, 0x01,                          // report 1
    0x05, 0x09, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x05, 0x01, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x75, 0x04, 0x95, 0x01, 0x81, 0x42,  // hat, null state
    0x75, 0x04, 0x95, 0x01, 0x81, 0x03,                                                  // padding
    0x85, 0x02,                                                                          // report 2
    0x09, 0x30, 0x09, 0x31, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02,  // X, Y
    0x09, 0x32, 0x16, 0x00, 0x80, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02,        // Z
    0xC0,
};

TEST(Windows, GamepadReportsThroughTheSystemsHidParser) {
    HMODULE parser = LoadLibraryW(L"C:\\windows\\system32\\drivers\\hidparse.sys");
    if (!parser) GTEST_SKIP() << "the HID parser cannot be loaded by a program here";
    auto describe = reinterpret_cast<GetCollectionDescription>(  // NOLINT
        reinterpret_cast<void*>(GetProcAddress(parser, "HidP_GetCollectionDescription")));
    auto free_description = reinterpret_cast<FreeCollectionDescription>(  // NOLINT
        reinterpret_cast<void*>(GetProcAddress(parser, "HidP_FreeCollectionDescription")));
    ASSERT_TRUE(describe && free_description);
    DeviceDesc device{};
    ASSERT_EQ(describe(kDescriptor, sizeof kDescriptor, 0, &device), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(device.collection_count, 1u);
    PHIDP_PREPARSED_DATA parsed = device.collections[0].preparsed;

    // report 1: buttons 1 and 3 held, the hat pushed down (4); nothing of the stick
    const unsigned char buttons[] = {0x01, 0x05, 0x04, 0x00, 0x00};
    GamepadReport first = read_hid_gamepad_report(parsed, buttons, sizeof buttons);
    EXPECT_EQ(first.buttons, (std::vector<std::uint16_t>{1, 3}));
    EXPECT_EQ(first.hat, 5);
    EXPECT_FALSE(first.axes[0]);
    // the hat at its null state: centred
    const unsigned char centred[] = {0x01, 0x00, 0x0F, 0x00, 0x00};
    EXPECT_EQ(read_hid_gamepad_report(parsed, centred, sizeof centred).hat, 0);
    // report 2: X at the left end, Y at the bottom, Z (signed) at its lowest; no buttons in it
    const unsigned char stick[] = {0x02, 0x00, 0xFF, 0x00, 0x80};
    GamepadReport second = read_hid_gamepad_report(parsed, stick, sizeof stick);
    EXPECT_FALSE(second.buttons);
    EXPECT_FALSE(second.hat);
    EXPECT_EQ(second.axes[0], -1.0);
    EXPECT_EQ(second.axes[1], 1.0);
    EXPECT_EQ(second.axes[2], -1.0);
    EXPECT_FALSE(second.axes[3]);
    // a report cut short reads as nothing
    GamepadReport cut = read_hid_gamepad_report(parsed, stick, 2);
    EXPECT_FALSE(cut.buttons || cut.hat || cut.axes[0]);

    free_description(&device);
}

}  // namespace
}  // namespace duvarel
