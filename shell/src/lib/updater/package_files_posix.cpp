// The package files on POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "lib/updater/package_files.h"

namespace duvarel {

std::string os_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Error os_error(int error_number) {
    return Error{os_error_text(error_number), ErrorKind::System};
}

// Only the value is used, not the category: on POSIX both standard categories carry errno values.
Error os_error(const std::error_code& error) {
    return os_error(error.value());
}

int name_taken_error() {
    return EEXIST;
}

// The umask can only take bits away from 0700. Any existing name, a link included, gives EEXIST,
// on which create_update_folder draws again.
int make_private_folder(const std::filesystem::path& folder) {
    return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

int create_new_file(const std::filesystem::path& path, OutputFile& file) {
    // O_EXCL refuses a name already there, and O_CLOEXEC keeps the writable descriptor out of
    // programs started later.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    file.native = fd;
    return 0;
}

int write_all(OutputFile file, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // A write may take only part: of 65536 bytes with 4096 taken, 61440 go into the next
        // round.
        ssize_t n = ::write(static_cast<int>(file.native), p, size);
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

int close_file(OutputFile& file) {
    if (file.native < 0) return 0;
    int rc = ::close(static_cast<int>(file.native));
    // Cleared even when close fails, because a second close could hit a descriptor number since
    // reused.
    file.native = -1;
    return rc == 0 ? 0 : errno;
}

MappedFile map_file(const std::filesystem::path& path, std::uint64_t size) {
    MappedFile out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    auto length = static_cast<std::size_t>(size);
    // mmap rejects a length of zero, so an empty file gives an empty view without an error.
    void* data = length ? ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    if (data == MAP_FAILED) {
        out.error = errno;
    } else if (data) {
        out.bytes = {static_cast<const std::uint8_t*>(data), length};
        // The mapping outlasts the descriptor closed below; the deleter keeps the length that
        // munmap needs.
        out.mapping = std::shared_ptr<void>(data, [length](void* p) { ::munmap(p, length); });
    }
    ::close(fd);
    return out;
}

std::shared_ptr<void> utf8_entry_names() {
    // libarchive converts names to the thread's character set: a UTF-8 one while the guard lives
    locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without this locale the caller gets a null guard and names are converted under the current
    // one.
    if (!utf8) return nullptr;
    // Changes the calling thread only, so the guard must be released on the same thread.
    locale_t previous = ::uselocale(utf8);
    return {utf8, [previous](void* p) {
                ::uselocale(previous);
                ::freelocale(static_cast<locale_t>(p));
            }};
}

bool file_name_is_plain(std::string_view) {
    return true;  // any byte but '/' and NUL names a file
}

int read_file_head(const std::filesystem::path& path, std::span<std::uint8_t> head, std::size_t& read) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return errno;
    // A file shorter than `head` gives a smaller count, not an error.
    read = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    return 0;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

}  // namespace duvarel
