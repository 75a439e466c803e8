// The profile folder check on Windows: wide paths from UTF-8, a probe file that goes when closed.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "lib/core/profile.h"
#include "lib/core/system.h"
#include "lib/core/windows_text.h"

namespace duvarel {
namespace fs = std::filesystem;
namespace {

// A file where the folder or one of its parents goes: named as on Linux.
bool file_in_the_way(fs::path path) {
    for (;; path = path.parent_path()) {
        std::error_code ec;
        fs::file_status status = fs::status(path, ec);
        if (fs::exists(status)) return !fs::is_directory(status);
        if (!path.has_relative_path()) return false;
    }
}

}  // namespace

std::optional<FolderProblem> unwritable_folder(const std::string& folder) {
    const fs::path path = utf8_path(folder);
    std::error_code ec;
    fs::create_directories(path, ec);  // never replaces what is there
    if (file_in_the_way(path)) return FolderProblem{folder, std::strerror(ENOTDIR)};
    if (ec) return FolderProblem{folder, ec.message()};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // a new name of its own (nothing is overwritten), removed by the system once closed
        fs::path probe = path / utf8_path(".duvarel-writable-" + std::to_string(random()));
        HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS) continue;
            return FolderProblem{folder, windows_system_message(error)};
        }
        // A full disk still lets a file be created; its first block is what it cannot have.
        char block[4096] = {};
        DWORD written = 0;
        DWORD error = 0;
        if (!WriteFile(file, block, sizeof block, &written, nullptr)) {
            error = GetLastError();
        } else if (written != sizeof block) {
            error = ERROR_DISK_FULL;
        }
        if (!CloseHandle(file) && !error) error = GetLastError();
        if (error) return FolderProblem{folder, windows_system_message(error)};
        return std::nullopt;
    }
    return FolderProblem{folder, windows_system_message(ERROR_FILE_EXISTS)};
}

}  // namespace duvarel
