#pragma once
// Download-and-install: the package is streamed to a file in a new private temporary folder while
// it is hashed, its signature checked, and the installer it holds handed over.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/host.h"
#include "lib/updater/launch.h"
#include "lib/updater/package.h"

namespace duvarel {

// "Content-Length": an unsigned decimal with an optional leading '+', nothing else.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& header);

// A package on disk: a file in its own private temporary folder, with its BLAKE2b-512 digest,
// computed while it was written.
struct PackageFile {
    std::filesystem::path folder;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 64> blake2b{};
};

// A package whose signature has been checked against the record's key and version. Only
// verify_package makes one, and only a verified package is installed.
class VerifiedPackage {
public:
    const PackageFile& file() const { return file_; }

private:
    explicit VerifiedPackage(PackageFile file) : file_(std::move(file)) {}
    PackageFile file_;
    friend Result<VerifiedPackage> verify_package(const UpdateRecord& record, PackageFile package);
};

// Checks the signature; the package's folder is removed when it fails.
Result<VerifiedPackage> verify_package(const UpdateRecord& record, PackageFile package);

using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// The package streamed into a new folder in `host.temp_dir`, hashed on the way; the folder is
// removed again after any failure. Errors: "`Download request failed with status: 404 Not
// Found`" (HttpStatus), the transport texts (Transport; "operation timed out" past the low-speed
// limit or the total bound for the announced size), and a body above the package limit (TooLarge).
Result<PackageFile> download_package(const UpdateRecord& record, const UpdaterHost& host,
                                     const ChunkCallback& on_chunk, const std::function<void()>& on_finished);

// The same for bytes at hand (tools and tests).
Result<PackageFile> store_package(const UpdateRecord& record, std::span<const std::uint8_t> bytes,
                                  const std::filesystem::path& temp_dir);

// The system package installer's command: apt-get, through pkexec unless already root.
ProgramStart system_package_command(const std::string& package_path, bool as_root);
// What the system package installer's exit status means (`through_pkexec`: it ran under pkexec,
// whose 126 and 127 mean the player dismissed or failed its password prompt).
Status system_installer_outcome(int exit_status, bool through_pkexec);

// The installer laid out in the package's folder, and how it would be started on `target`; the
// folder is left in place, nothing is started. On "windows" the start is the installer's Windows
// command line (msiexec for an MSI package); elsewhere an MSI package has no start. Used by
// install_package, and by the release tool on packages at hand.
struct InstallPlan {
    std::filesystem::path folder;
    PackageKind package_kind;
    PackageKind installer_kind;
    std::filesystem::path installer;
    ProgramStart start;
};
Result<InstallPlan> lay_out_installer(const UpdateRecord& record, const PackageFile& package,
                                      const std::string& target, bool system_installer);

// Installs a verified package; its folder is removed unless an installer started. The exit
// clean-up runs only once the installer has started. Returns only when something failed, or when
// `host.end_process` returns; a system package is installed before this returns (the client then
// restarts as the new version).
Status install_package(const UpdateRecord& record, const VerifiedPackage& package, const UpdaterHost& host);

// Download, signature check and install.
Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const std::function<void()>& on_finished, const UpdaterHost& host);

// Removes a folder made by create_update_folder (and nothing else).
void remove_update_folder(const std::filesystem::path& folder);

}  // namespace duvarel
