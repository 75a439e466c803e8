#include "lib/updater/update_switch.h"

// clang-format off
#include <windows.h>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <filesystem>
#include <string>

namespace duvarel {

// The marker under the machine's application-data folder as the system names it: the ProgramData
// variable is the user's to change or remove, so it alone cannot keep the administrators' switch.
// ("/etc/..." would be "<current drive>:\etc\..." here, a folder an ordinary user can usually
// create.) Looked up once; none when the system names no such folder.
std::string_view platform_machine_marker() {
    static const std::string marker = [] {
        std::string path;
        PWSTR folder = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder)) &&
            folder)
            path = update_marker_path(path_utf8(std::filesystem::path(folder)));
        CoTaskMemFree(folder);
        return path;
    }();
    return marker;
}

}  // namespace duvarel
