#include "lib/updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/core/system.h"
#include "lib/updater/package_files.h"
#include "lib/updater/semver.h"

namespace duvarel {
namespace fs = std::filesystem;
namespace {

// The length is compared first, so input shorter than the prefix, empty input included, gives
// false and is never read past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Used both to draw a suffix and to check one; a change to only one side would leave folders that
// remove_update_folder refuses.
constexpr std::string_view kFolderAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kFolderSuffixLength = 6;

std::string update_folder_prefix(std::string_view product, std::string_view version) {
    return std::string(product) + "-" + std::string(version) + "-updater-";
}

Error zip_error(const std::string& what) {
    return Error{"invalid Zip archive: " + what, ErrorKind::PackageFormat};
}

// The entry's path made relative and checked: no root, no "..", nothing empty.
Result<fs::path> safe_relative(const char* name) {
    // A null name arrives here when libarchive can give the entry's path in no form.
    if (!name || !*name) return zip_error("an entry has no name");
    std::string text = name;
    // Backslashes count as separators on every system, so "a\..\b" is split and refused on POSIX
    // too, where it would otherwise be one odd file name.
    std::replace(text.begin(), text.end(), '\\', '/');
    fs::path p = utf8_path(text);
    // On Windows neither "C:x" nor "/x" is absolute by is_absolute, yet both would replace part of
    // the target folder when appended; the other two tests catch them.
    if (p.is_absolute() || p.has_root_name() || text[0] == '/') {
        return zip_error("the entry `" + std::string(name) + "` has an absolute path");
    }
    fs::path out;
    for (const fs::path& part : p) {
        // Refused wherever it stands, even in "a/../b", which would stay inside the folder.
        if (part == "..") {
            return zip_error("the entry `" + std::string(name) + "` points outside the folder");
        }
        // "./bin//app.exe" becomes "bin/app.exe", and the empty last part of a folder entry such
        // as "bin/" is dropped.
        if (part.empty() || part == ".") continue;
        // a name the system would read as another one (".. " as "..", "a.exe:x" as a stream)
        if (!file_name_is_plain(path_utf8(part))) {
            return zip_error("the entry `" + std::string(name) + "` has a name this system cannot keep");
        }
        out /= part;
    }
    // Reached by names made of nothing but dots and separators, such as "./".
    if (out.empty()) return zip_error("the entry `" + std::string(name) + "` has no name");
    return out;
}

}  // namespace

// No prefix tested here begins another, so the order of the tests does not affect the answer.
// Anything that starts with "MZ" counts as Nsis, whatever program it is.
Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {'M', 'Z'})) return PackageKind::Nsis;
    // a Debian package: an ar archive whose first member is "debian-binary"
    if (starts_with(bytes, {'!', '<', 'a', 'r', 'c', 'h', '>', '\n', 'd', 'e', 'b',
                            'i', 'a', 'n', '-', 'b', 'i', 'n', 'a',  'r', 'y'})) {
        return PackageKind::Deb;
    }
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
    if (starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
        starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
        starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
        return PackageKind::Zip;
    }
    return Error{"invalid updater binary format", ErrorKind::PackageFormat};
}

// Every kind other than Msi and Deb gets ".exe", Zip included.
std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind) {
    return std::string(product) + "-" + std::string(version) + "-installer" +
           (kind == PackageKind::Msi   ? ".msi"
            : kind == PackageKind::Deb ? ".deb"
                                       : ".exe");
}

Result<fs::path> create_update_folder(const fs::path& parent, std::string_view product,
                                      std::string_view version, const UpdaterLimits& limits) {
    // Must come before the random draws; a repeated call returns 1, which is not an error.
    if (sodium_init() < 0) return Error{"random source unavailable", ErrorKind::System};
    for (int attempt = 0; attempt < limits.folder_name_draws; ++attempt) {
        std::string name = update_folder_prefix(product, version);
        for (int i = 0; i < kFolderSuffixLength; ++i)
            name += kFolderAlphabet[randombytes_uniform(kFolderAlphabet.size())];
        fs::path folder = parent / name;
        // Making the folder is also the test for a free name, so no other process can take the
        // name between a check and the creation.
        int error = make_private_folder(folder);
        if (error == 0) return folder;
        // Only a taken name is worth another draw; a missing parent or a denied permission would
        // fail the same way each time.
        if (error != name_taken_error()) return os_error(error);
    }
    return os_error(name_taken_error());
}

bool is_update_folder_name(std::string_view name, std::string_view product, std::string_view version) {
    const std::string prefix = update_folder_prefix(product, version);
    // For "App" and "1.2" the prefix "App-1.2-updater-" has 16 characters, so only names of 22
    // pass. The length test also keeps the substr below within range.
    if (name.size() != prefix.size() + kFolderSuffixLength || name.substr(0, prefix.size()) != prefix)
        return false;
    return name.substr(prefix.size()).find_first_not_of(kFolderAlphabet) == std::string_view::npos;
}

void remove_update_folder(const fs::path& folder, std::string_view product, std::string_view version) {
    // A path ending in a separator has an empty filename and is left alone.
    if (!is_update_folder_name(path_utf8(folder.filename()), product, version)) return;
    std::error_code ec;
    // Removal is best effort: errors are dropped and whatever could not be deleted stays.
    fs::remove_all(folder, ec);
}

void remove_leftover_update_folders(const fs::path& parent, std::string_view product) {
    const std::string start = std::string(product) + "-";
    const std::string_view middle = "-updater-";
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_utf8(it->path().filename());
        if (name.size() <= start.size() + middle.size() + kFolderSuffixLength || name.rfind(start, 0) != 0)
            continue;
        const std::size_t at = name.size() - kFolderSuffixLength - middle.size();
        const std::string version = name.substr(start.size(), at - start.size());
        std::error_code type_ec;
        if (name.compare(at, middle.size(), middle) == 0 && parse_semver(version) &&
            is_update_folder_name(name, product, version) &&
            fs::is_directory(fs::symlink_status(it->path(), type_ec)))
            leftovers.push_back(it->path());
    }
    for (const fs::path& folder : leftovers) fs::remove_all(folder, ec);
}

bool can_start_installer(std::span<const std::uint8_t> head, std::string_view target) {
    if (target != "linux") return true;
    return starts_with(head, {0x7F, 'E', 'L', 'F'}) || starts_with(head, {'#', '!'});
}

// Stops at the first bad entry and leaves the files already written, so the caller has to discard
// the folder after a failure.
Status extract_zip(std::span<const std::uint8_t> bytes, const fs::path& folder, std::uint64_t max_total) {
    // entry names are read as UTF-8 whatever the process's locale
    std::shared_ptr<void> utf8_names = utf8_entry_names();
    // Declared after the locale guard, so it is freed before the locale is restored, on every
    // return path.
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return zip_error(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                            : "unreadable");
    }
    std::uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // Warnings are tolerated, since the entry is still usable; only worse results end the
        // extraction.
        if (rc < ARCHIVE_WARN) {
            const char* e = archive_error_string(reader.get());
            return zip_error(e ? e : "unreadable entry");
        }
        const char* name = archive_entry_pathname_utf8(entry);
        auto relative = safe_relative(name ? name : archive_entry_pathname(entry));
        if (!relative) return relative.failure();
        fs::path target = folder / *relative;
        mode_t type = archive_entry_filetype(entry);
        // A hard link can carry the type of a regular file, so the file type alone would miss it.
        if (type == AE_IFLNK || archive_entry_hardlink(entry)) {
            return zip_error("the entry `" + path_utf8(*relative) + "` is a link");
        }
        std::error_code ec;
        if (type == AE_IFDIR) {
            fs::create_directories(target, ec);
            if (ec) return os_error(ec);
            continue;
        }
        // Refuses early, before the file exists: with a limit of 100, 60 bytes written and 50
        // declared, 110 is too many. The declared size may be absent or false, so the bytes are
        // counted again while reading.
        if (archive_entry_size_is_set(entry) &&
            total + static_cast<std::uint64_t>(archive_entry_size(entry)) > max_total) {
            return zip_error("the archive unpacks to more than " + std::to_string(max_total) + " bytes");
        }
        // Type 0 means that the archive recorded no type; such an entry is written as a file.
        if (type != AE_IFREG && type != 0) {
            return zip_error("the entry `" + path_utf8(*relative) + "` is not a file");
        }
        // An archive need not list a folder before the files in it.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return os_error(ec);
        // A parent that is not a folder of ours (a file, or a link planted earlier) is refused.
        OutputFile file;
        // Fails if the name exists, so a second entry with the same path ends the extraction
        // instead of overwriting the first.
        if (int e = create_new_file(target, file)) return os_error(e);
        while (true) {
            la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                // OutputFile has no destructor, so each early return from this loop closes the
                // file itself.
                close_file(file);
                const char* e = archive_error_string(reader.get());
                return zip_error(e ? e : "unreadable data");
            }
            total += static_cast<std::uint64_t>(n);
            // Tested before the write, so no more than max_total bytes reach the disk across all
            // entries; exactly max_total is allowed.
            if (total > max_total) {
                close_file(file);
                return zip_error("the archive unpacks to more than " + std::to_string(max_total) + " bytes");
            }
            if (int e = write_all(file, buffer.data(), static_cast<std::size_t>(n))) {
                close_file(file);
                return os_error(e);
            }
        }
        // Some file systems report a failed write only on closing, so this result counts as well.
        if (int e = close_file(file)) return os_error(e);
    }
    return ok_status();
}

// The floor leaves small packages room: with a floor of 100 and a ratio of 10, a size of 5 gives
// 100 and a size of 20 gives 200.
std::uint64_t zip_unpack_limit(std::size_t package_size, const UpdaterLimits& limits) {
    return std::max<std::uint64_t>(limits.unpack_floor_bytes, limits.unpack_ratio * package_size);
}

Result<FoundInstaller> find_installer(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) return os_error(ec);
    std::sort(entries.begin(), entries.end());
    std::vector<FoundInstaller> found;
    for (const fs::path& p : entries) {
        std::error_code type_ec;
        // a folder, a link or an empty file named like an installer is not one
        if (!fs::is_regular_file(fs::symlink_status(p, type_ec)) || fs::file_size(p, type_ec) == 0 ||
            type_ec) {
            continue;
        }
        // Windows names are case-insensitive: SETUP.EXE is a program there like setup.exe
        std::string ext = path_utf8(p.extension());
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (ext == ".exe") found.push_back(FoundInstaller{p, PackageKind::Nsis});
        if (ext == ".msi") found.push_back(FoundInstaller{p, PackageKind::Msi});
    }
    if (found.empty())
        return Error{"binary for the current target not found in the archive", ErrorKind::PackageFormat};
    // Which one the studio meant cannot be told: none is started.
    if (found.size() > 1) {
        std::string names;
        for (const FoundInstaller& f : found)
            names += (names.empty() ? "`" : ", `") + path_utf8(f.path.filename()) + "`";
        return Error{"the archive holds more than one installer: " + names, ErrorKind::PackageFormat};
    }
    return found.front();
}

}  // namespace duvarel
