#pragma once
// Download-and-install: the package is downloaded into one buffer, its signature checked, written
// to a new temporary folder and handed to the installer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/installer_command.h"
#include "lib/updater/package.h"

namespace duvarel {

// "Content-Length": an unsigned decimal with an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header);

// The package's one buffer. Large buffers ask for huge pages, so filling 256 MiB takes a
// hundred page faults rather than sixty thousand.
template <class T>
struct PackageAllocator {
    using value_type = T;
    PackageAllocator() = default;
    template <class U>
    PackageAllocator(const PackageAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t) noexcept;
    bool operator==(const PackageAllocator&) const = default;
};
using PackageBytes = std::vector<std::uint8_t, PackageAllocator<std::uint8_t>>;

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// The package's bytes, or "`Download request failed with status: 404 Not Found`" and the
// transport texts.
Result<PackageBytes> download_package(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                      const std::function<void()>& on_finished);

// What the platform does to start an installer.
struct Launcher {
    // Starts the program; returns the shell's result code (above 32: started).
    std::function<long(const InstallerCommand&)> launch;
    // Called once the installer started; the client ends here.
    std::function<void()> on_launched;
    std::function<std::string(int)> system_text;
    std::optional<std::string> system_root;  // SYSTEMROOT, for msiexec
    std::filesystem::path temp_dir;
};

// The folder, installer and command an install would use; the folder is left in place.
struct InstallPlan {
    std::filesystem::path folder;
    PackageKind package_kind;
    InstallerCommand command;
};
Result<InstallPlan> prepare_install(const UpdateRecord& record, std::span<const std::uint8_t> package,
                                    const Launcher& launcher);

// Verifies and installs. Returns only when something failed, or when `on_launched` returns.
Status install_package(const UpdateRecord& record, std::span<const std::uint8_t> package,
                       const Launcher& launcher);

Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const std::function<void()>& on_finished, const Launcher& launcher);

// This platform: starts the installer file as a program (its parameters split by the Windows
// rules), mapping a refused start to the shell's codes; a started installer ends the process
// with status 0.
Launcher native_launcher();

// Removes a folder made by create_update_folder (and nothing else).
void remove_update_folder(const std::filesystem::path& folder);

}  // namespace duvarel
