// The profile folder check on POSIX systems.
#include "lib/core/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace duvarel {
namespace {

FolderProblem problem(const std::string& folder, int error) {
    return {folder, std::strerror(error)};
}

// The name of a private session folder: the prefix and mkdtemp's six characters.
bool session_folder_name(std::string_view name) {
    constexpr std::string_view prefix = kSessionFolderPrefix;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// In a private folder once its run holds the folder's lock: a folder without it is being made, or
// is an earlier version's (which held no lock), and stays.
constexpr char kMark[] = ".locked";

}  // namespace

SessionFolder make_session_folder(const std::vector<std::string>& parents) {
    for (const std::string& parent : parents) {
        std::string path = parent + "/" + kSessionFolderPrefix + "XXXXXX";
        if (!::mkdtemp(path.data())) continue;  // mode 0700
        // locked first, marked after: a start that sweeps takes only a marked folder for left
        // over, and only once it has the lock itself
        int lock = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int mark = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0
                       ? ::openat(lock, kMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                       : -1;
        if (mark >= 0) {
            ::close(mark);
            return {path, lock};
        }
        if (lock >= 0) ::close(lock);
        ::rmdir(path.c_str());
    }
    return {};
}

void remove_session_folder(SessionFolder& folder) {
    if (!folder.path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder.path, ec);
    }
    if (folder.lock >= 0) ::close(folder.lock);
    folder = {};
}

std::vector<std::string> remove_left_over_session_folders(const std::string& parent) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
        if (!session_folder_name(entry.path().filename().native())) continue;
        const std::string path = entry.path().native();
        // only a folder of this user's own, never a link (the temporary folder is everyone's)
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != ::geteuid())
            continue;
        int lock = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0) continue;
        struct stat opened {};
        struct stat mark {};
        if (::fstat(lock, &opened) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev &&
            ::fstatat(lock, kMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removing;
            std::filesystem::remove_all(path, removing);
            if (!removing) removed.push_back(path);
        }
        ::close(lock);
    }
    return removed;
}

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
