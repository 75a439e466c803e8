#pragma once
// Download-and-install: the package is downloaded into one buffer, its signature checked, written
// to a new temporary folder and handed to the installer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/launch.h"
#include "lib/updater/package.h"

namespace duvarel {

// "Content-Length": an unsigned decimal with an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header);

// The largest package accepted: releases are tens of megabytes; a longer body, or a body that
// decodes to more, is refused.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

// A package on disk: a file in its own private temporary folder, with its BLAKE2b-512 digest,
// computed while it was written.
struct PackageFile {
    std::filesystem::path folder;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 64> blake2b{};
};

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// What the platform does to start an installer.
struct Launcher {
    // Starts the installer and does not wait for it; fails with the system's text.
    std::function<Status(const ProgramStart&)> start;
    // Called once the installer started; the client ends here.
    std::function<void()> on_launched;
    std::filesystem::path temp_dir;  // where packages go; programs must be able to run there
    std::string target = "windows";  // which installers can be started (can_start_installer)
    // Runs the system's package installer (for a .deb) and waits: its exit status. Empty where
    // there is none.
    std::function<Result<int>(const ProgramStart&)> run_system_installer;
};

// The system package installer's command: apt-get, through pkexec unless already root.
ProgramStart system_package_command(const std::string& package_path, bool as_root);
// What the system package installer's exit status means (`through_pkexec`: it ran under pkexec,
// whose 126 and 127 mean the player dismissed or failed its password prompt).
Status system_installer_outcome(int exit_status, bool through_pkexec);

// The package streamed into a new folder in `launcher.temp_dir`, hashed on the way; the folder
// is removed again after any failure. Errors: "`Download request failed with status: 404 Not
// Found`", the transport texts, and a body above kMaxPackageBytes.
Result<PackageFile> download_package(const UpdateRecord& record, const Launcher& launcher,
                                     const ChunkCallback& on_chunk, const std::function<void()>& on_finished);

// The same for bytes at hand (tools and tests).
Result<PackageFile> store_package(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                  const Launcher& launcher);

// The folder, installer and start an install would use; the folder is left in place. An MSI
// package has no start here (only the Windows rules build its command).
struct InstallPlan {
    std::filesystem::path folder;
    PackageKind package_kind;
    PackageKind installer_kind;
    std::filesystem::path installer;
    ProgramStart start;
};
Result<InstallPlan> prepare_install(const UpdateRecord& record, const PackageFile& package,
                                    const Launcher& launcher);

// Verifies and installs; the package's folder is removed unless an installer started. The exit
// clean-up runs only once the installer has started. Returns only when something failed, or when
// `on_launched` returns; a system package is installed before this returns (the client then
// restarts as the new version).
Status install_package(const UpdateRecord& record, const PackageFile& package, const Launcher& launcher);
Status install_package(const UpdateRecord& record, std::span<const std::uint8_t> package,
                       const Launcher& launcher);

Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const std::function<void()>& on_finished, const Launcher& launcher);

// This platform: starts the installer file as a program by its absolute path, with its arguments
// as a vector; a started installer ends the process with status 0. Packages go to the temporary folder, or to
// the user's cache folder for `app_id` when programs cannot run from the temporary folder (noexec).
Launcher native_launcher(const std::string& app_id);

// Removes a folder made by create_update_folder (and nothing else).
void remove_update_folder(const std::filesystem::path& folder);

}  // namespace duvarel
