#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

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
    // The temporary file is made in the file's own folder, under a name of this write's own, and
    // can only be a new file: whatever lies at any other name (a link planted at "<name>.tmp", say)
    // is neither followed nor replaced.
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Error{std::strerror(errno)};
    std::string tmp;
    int fd = -1;
    std::random_device entropy;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%ld.%08x.tmp", static_cast<long>(::getpid()), entropy());
        tmp = name + suffix;
        fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        int e = errno;
        ::close(dir);
        return Error{std::strerror(e)};
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    int e = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) ::unlinkat(dir, tmp.c_str(), 0);
    ::close(dir);
    if (!ok) return Error{std::strerror(e != 0 ? e : EIO)};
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
