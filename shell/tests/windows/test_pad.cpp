// Tests only: the test gamepad (test_pad_driver.c) under wine.
//   test_pad install DRIVER   lays the driver out as a root-enumerated device's (the system's HID
//                             stack starts it once wine starts again)
//   test_pad send HEX         the pad's next report, four bytes: buttons 1 to 8, the hat (8 and up
//                             centred), X, Y; e.g. 01088080 is button 1 held, all else at rest
#include <windows.h>
// after windows.h
#include <newdev.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr USHORT kVendor = 0x1209, kProduct = 0x0001;
constexpr wchar_t kHardwareId[] = L"DUVAREL\\TEST_GAMEPAD";

constexpr char kInf[] =
    "[Version]\nSignature=$Chicago$\nClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\n"
    "DriverVer=01/01/2027,1.0.0.0\n"
    "[Manufacturer]\nDuvarel=pad,NTamd64\n"
    "[pad.NTamd64]\n\"Duvarel test gamepad\"=pad_install,DUVAREL\\TEST_GAMEPAD\n"
    "[pad_install.NTamd64]\nCopyFiles=pad_files\n"
    "[pad_install.NTamd64.Services]\nAddService=duvarel_test_pad,0x2,pad_service\n"
    "[pad_files]\nduvarel_test_pad.sys\n"
    "[SourceDisksFiles]\nduvarel_test_pad.sys=1\n[SourceDisksNames]\n1=,duvarel_test_pad.sys\n"
    "[DestinationDirs]\nDefaultDestDir=12\n"
    "[pad_service]\nServiceBinary=%12%\\duvarel_test_pad.sys\nServiceType=1\nStartType=3\nErrorControl=1\n"
    "LoadOrderGroup=WinePlugPlay\nDisplayName=\"Duvarel test gamepad\"\n";

int fail(const char* step) {
    std::printf("%s: %lu\n", step, GetLastError());
    return 1;
}

int install(const std::wstring& driver) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"duvarel-test-pad";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring sys = folder + L"\\duvarel_test_pad.sys", inf = folder + L"\\duvarel_test_pad.inf";
    if (!CopyFileW(driver.c_str(), sys.c_str(), FALSE)) return fail("copy");
    HANDLE file = CreateFileW(inf.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    BOOL wrote = WriteFile(file, kInf, sizeof kInf - 1, &written, nullptr);
    CloseHandle(file);
    if (!wrote) return fail("inf");

    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
    const GUID no_class{};
    const wchar_t ids[] = L"DUVAREL\\TEST_GAMEPAD\0";  // a list: two zeros at its end
    bool made = SetupDiCreateDeviceInfoW(set, L"root\\duvarel_test_pad\\0", &no_class, nullptr, nullptr, 0,
                                         &device) &&
                SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID,
                                                  reinterpret_cast<const BYTE*>(ids), sizeof ids) &&
                SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device);
    SetupDiDestroyDeviceInfoList(set);
    if (!made) return fail("device");
    BOOL reboot = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, kHardwareId, inf.c_str(), INSTALLFLAG_FORCE, &reboot))
        return fail("driver");
    std::printf("installed\n");
    return 0;
}

HANDLE open_pad() {
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    HANDLE found = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA item{sizeof item, {}, 0, 0};
    for (DWORD i = 0;
         found == INVALID_HANDLE_VALUE && SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &item); ++i) {
        alignas(8) char buffer[1024];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
        detail->cbSize = sizeof *detail;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, sizeof buffer, nullptr, nullptr)) continue;
        HANDLE h = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        HIDD_ATTRIBUTES a{sizeof a, 0, 0, 0};
        if (HidD_GetAttributes(h, &a) && a.VendorID == kVendor && a.ProductID == kProduct) {
            found = h;
        } else {
            CloseHandle(h);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

int send(const std::wstring& hex) {
    unsigned char out[5] = {};  // report number 0, then the report
    if (hex.size() != 8) return 2;
    for (std::size_t i = 0; i < 4; ++i)
        out[1 + i] = static_cast<unsigned char>(std::wcstoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    HANDLE pad = open_pad();
    if (pad == INVALID_HANDLE_VALUE) return fail("no pad");
    DWORD written = 0;
    BOOL ok = WriteFile(pad, out, sizeof out, &written, nullptr);
    CloseHandle(pad);
    if (!ok) return fail("write");
    std::printf("sent\n");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring verb = argc == 3 ? argv[1] : L"";
    if (verb == L"install") return install(argv[2]);
    if (verb == L"send") return send(argv[2]);
    std::printf("usage: test_pad install DRIVER | send HEX\n");
    return 2;
}
