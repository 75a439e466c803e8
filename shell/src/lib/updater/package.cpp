#include "lib/updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace duvarel {
namespace fs = std::filesystem;
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

Error zip_error(const std::string& what) {
    return Error{"invalid Zip archive: " + what, ErrorKind::PackageFormat};
}

// The entry's path made relative and checked: no root, no "..", nothing empty.
Result<fs::path> safe_relative(const char* name) {
    if (!name || !*name) return zip_error("an entry has no name");
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    fs::path p(text);
    if (p.is_absolute() || p.has_root_name() || text[0] == '/') {
        return zip_error("the entry `" + std::string(name) + "` has an absolute path");
    }
    fs::path out;
    for (const fs::path& part : p) {
        if (part == "..") {
            return zip_error("the entry `" + std::string(name) + "` points outside the folder");
        }
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    if (out.empty()) return zip_error("the entry `" + std::string(name) + "` has no name");
    return out;
}

}  // namespace

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Error os_error(int error_number) {
    return Error{os_error_text(error_number), ErrorKind::System};
}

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

std::string installer_file_name(std::string_view product, std::string_view version, PackageKind kind) {
    return std::string(product) + "-" + std::string(version) + "-installer" +
           (kind == PackageKind::Msi   ? ".msi"
            : kind == PackageKind::Deb ? ".deb"
                                       : ".exe");
}

std::vector<std::string> installer_switches(std::string_view mode, bool relaunch) {
    std::vector<std::string> p;
    if (mode == "passive") p.push_back("/P");
    if (mode == "quiet") p.push_back("/S");
    p.push_back("/UPDATE");
    if (relaunch) {
        if (mode != "basicUi") p.push_back("/R");
        p.push_back("/ARGS");
    }
    return p;
}

Result<fs::path> create_update_folder(const fs::path& parent, std::string_view product,
                                      std::string_view version) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (sodium_init() < 0) return Error{"random source unavailable", ErrorKind::System};
    for (int attempt = 0; attempt < kUpdaterLimits.folder_name_draws; ++attempt) {
        std::string name = std::string(product) + "-" + std::string(version) + "-updater-";
        for (int i = 0; i < 6; ++i) name += alphabet[randombytes_uniform(sizeof alphabet - 1)];
        fs::path folder = parent / name;
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST) return os_error(errno);
    }
    return os_error(EEXIST);
}

int write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;  // nothing taken and no reason given
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

bool can_start_installer(std::span<const std::uint8_t> head, std::string_view target) {
    if (target != "linux") return true;
    return starts_with(head, {0x7F, 'E', 'L', 'F'}) || starts_with(head, {'#', '!'});
}

namespace {

// Entry names are read as UTF-8 whatever the process's locale: libarchive converts names to the
// thread's character set, so this thread uses a UTF-8 one while an archive is read.
struct Utf8Names {
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    locale_t previous = utf8 ? ::uselocale(utf8) : static_cast<locale_t>(nullptr);
    ~Utf8Names() {
        if (!utf8) return;
        ::uselocale(previous);
        ::freelocale(utf8);
    }
};

}  // namespace

Status extract_zip(std::span<const std::uint8_t> bytes, const fs::path& folder, std::uint64_t max_total) {
    Utf8Names utf8_names;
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
        if (rc < ARCHIVE_WARN) {
            const char* e = archive_error_string(reader.get());
            return zip_error(e ? e : "unreadable entry");
        }
        const char* name = archive_entry_pathname_utf8(entry);
        auto relative = safe_relative(name ? name : archive_entry_pathname(entry));
        if (!relative) return relative.failure();
        fs::path target = folder / *relative;
        mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK || archive_entry_hardlink(entry)) {
            return zip_error("the entry `" + relative->string() + "` is a link");
        }
        std::error_code ec;
        if (type == AE_IFDIR) {
            fs::create_directories(target, ec);
            if (ec) return os_error(ec.value());
            continue;
        }
        if (archive_entry_size_is_set(entry) &&
            total + static_cast<std::uint64_t>(archive_entry_size(entry)) > max_total) {
            return zip_error("the archive unpacks to more than " + std::to_string(max_total) + " bytes");
        }
        if (type != AE_IFREG && type != 0) {
            return zip_error("the entry `" + relative->string() + "` is not a file");
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return os_error(ec.value());
        // A parent that is not a folder of ours (a file, or a link planted earlier) is refused.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return os_error(errno);
        while (true) {
            la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                ::close(fd);
                const char* e = archive_error_string(reader.get());
                return zip_error(e ? e : "unreadable data");
            }
            total += static_cast<std::uint64_t>(n);
            if (total > max_total) {
                ::close(fd);
                return zip_error("the archive unpacks to more than " + std::to_string(max_total) + " bytes");
            }
            if (int e = write_all(fd, buffer.data(), static_cast<std::size_t>(n))) {
                ::close(fd);
                return os_error(e);
            }
        }
        if (::close(fd) != 0) return os_error(errno);
    }
    return ok_status();
}

std::uint64_t zip_unpack_limit(std::size_t package_size) {
    return std::max<std::uint64_t>(kUpdaterLimits.unpack_floor_bytes,
                                   kUpdaterLimits.unpack_ratio * package_size);
}

Result<FoundInstaller> find_installer(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) return os_error(ec.value());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        std::error_code type_ec;
        // a folder, a link or an empty file named like an installer is not one
        if (!fs::is_regular_file(fs::symlink_status(p, type_ec)) || fs::file_size(p, type_ec) == 0 ||
            type_ec) {
            continue;
        }
        std::string ext = p.extension().string();
        if (ext == ".exe") return FoundInstaller{p, PackageKind::Nsis};
        if (ext == ".msi") return FoundInstaller{p, PackageKind::Msi};
    }
    return Error{"binary for the current target not found in the archive", ErrorKind::PackageFormat};
}

}  // namespace duvarel
