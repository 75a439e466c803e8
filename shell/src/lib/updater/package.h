#pragma once
// Update packages: their kind, the temporary folder they are written to, and ZIP extraction.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"
#include "lib/updater/limits.h"
#include "lib/updater/package_files.h"

namespace duvarel {

enum class PackageKind { Nsis, Msi, Zip, Deb };

// Told by the first bytes only; "invalid updater binary format" otherwise.
Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

// "{product}-{version}-installer.exe", ".msi" or ".deb".
std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind);

// The installer's switches before the client's own arguments: the install mode ("passive": "/P",
// "quiet": "/S"), "/UPDATE", and with `relaunch` "/R" (not in "basicUi") and "/ARGS".
std::vector<std::string> installer_switches(std::string_view install_mode, bool relaunch);

// A new folder "{product}-{version}-updater-XXXXXX" in `parent` (6 random letters and digits,
// drawn again while the name is taken, at most `limits.folder_name_draws` times).
Result<std::filesystem::path> create_update_folder(const std::filesystem::path& parent,
                                                   std::string_view product, std::string_view version,
                                                   const UpdaterLimits& limits);

// Whether `name` is one create_update_folder gives for this product and version.
bool is_update_folder_name(std::string_view name, std::string_view product, std::string_view version);

// Removes a folder made by create_update_folder for this product and version, and nothing else.
void remove_update_folder(const std::filesystem::path& folder, std::string_view product,
                          std::string_view version);

// Removes the folders create_update_folder made in `parent` for this product, of any version: on
// Windows the installer runs from its folder after the client has ended, so nobody removes it then.
// Other entries stay, and so does a folder that cannot be removed (an installer still running).
void remove_leftover_update_folders(const std::filesystem::path& parent, std::string_view product);

// Extracts a ZIP archive into `folder`. Entries that would land outside the folder (absolute
// paths, "..", links) are refused before anything of theirs is written, and so is an archive that
// unpacks to more than `max_total` bytes (by its declared sizes, or while it is written).
Status extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder,
                   std::uint64_t max_total);

// The most an update archive of this size may unpack to.
std::uint64_t zip_unpack_limit(std::size_t package_size, const UpdaterLimits& limits);

// The installer among the extracted files: the first regular, non-empty file of the folder, in
// name order, whose extension is exactly "exe" (an NSIS installer) or "msi".
struct FoundInstaller {
    std::filesystem::path path;
    PackageKind kind;
};
Result<FoundInstaller> find_installer(const std::filesystem::path& folder);

// Whether a program whose file starts with these bytes can be started on `target` ("linux":
// an ELF executable or a script with "#!"; "windows": anything the shell starts).
bool can_start_installer(std::span<const std::uint8_t> head, std::string_view target);

}  // namespace duvarel
