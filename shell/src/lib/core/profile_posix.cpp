// The profile folder check on POSIX systems.
#include "lib/core/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace duvarel {
namespace {

FolderProblem problem(const std::string& folder, int error) {
    return {folder, std::strerror(error)};
}

}  // namespace

std::optional<FolderProblem> unwritable_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // never replaces what is there
    if (ec) return FolderProblem{folder, ec.value() == EEXIST ? std::strerror(ENOTDIR) : ec.message()};
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return problem(folder, errno);
    if (!S_ISDIR(st.st_mode)) return problem(folder, ENOTDIR);
    std::string probe = folder + "/.duvarel-writable-XXXXXX";
    int fd = ::mkstemp(probe.data());  // a new name of its own: nothing is overwritten
    if (fd < 0) return problem(folder, errno);
    // A full disk still lets a file be created; its first block is what it cannot have.
    char block[4096] = {};
    ssize_t written = ::write(fd, block, sizeof block);
    int error = written == static_cast<ssize_t>(sizeof block) ? 0 : written < 0 ? errno : ENOSPC;
    if (::close(fd) != 0 && !error) error = errno;
    ::unlink(probe.c_str());
    if (error) return problem(folder, error);
    return std::nullopt;
}

}  // namespace duvarel
