/*
 * Implements the system calls of the core with POSIX descriptors and the C environment. Each
 * function stands alone and keeps no state between calls; a descriptor is opened and closed within
 * the same call. Failures come back as an empty result, or as the errno text where a Status is
 * returned.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/core/system.h"

namespace duvarel {

std::string join_path(std::string_view base, std::string_view component) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += component;
    return out;
}

// A folder can be opened for reading here, so the S_ISREG test is what turns it away. The size is
// checked again after each block, because a file may grow while it is read, or report size 0 and
// still have contents.
std::optional<std::string> read_small_file(const std::string& path, std::size_t most) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat st {};
    bool readable =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= most;
    char buffer[4096];
    while (readable) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any byte came; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            readable = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        readable = text.size() <= most;
    }
    ::close(fd);
    if (!readable) return std::nullopt;
    return text;
}

Status replace_file(const std::string& path, std::string_view bytes) {
    std::string tmp = path + ".tmp";
    // The temporary file sits beside the target, so the rename stays within one file system and
    // readers see either the old file or the new one. A newly created one has mode 0600, which the
    // target then takes over whatever its mode was before.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error{std::strerror(errno)};
    bool ok =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    // The close comes first in the expression so that it runs even after a failed write or flush.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        // The unlink below may change errno, so the cause is saved first.
        int e = errno;
        ::unlink(tmp.c_str());
        return Error{std::strerror(e)};
    }
    return ok_status();
}

std::filesystem::path user_cache_folder() {
    // A variable that is set but empty counts as missing, here and for HOME.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) return cache;
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".cache";
    // Without HOME the folder comes from the user database; the path copies the text, since
    // getpwuid returns static storage.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir) {
        return std::filesystem::path(user->pw_dir) / ".cache";
    }
    return {};
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty string, not an empty optional.
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace duvarel
