// The profile folder check on POSIX systems.
#include "lib/core/profile.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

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

// A private folder of this user's, marked, no link, opened as `lock`: the folder a sweep or a
// watch may remove once that lock is its own.
int open_marked_session_folder(const std::string& path, struct stat& named) {
    std::size_t slash = path.rfind('/');
    if (!session_folder_name(std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1)))
        return -1;
    // only a folder of this user's own, never a link (the temporary folder is everyone's)
    if (::lstat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != ::geteuid())
        return -1;
    int lock = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) return -1;
    struct stat opened {};
    struct stat mark {};
    if (::fstat(lock, &opened) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev ||
        ::fstatat(lock, kMark, &mark, AT_SYMLINK_NOFOLLOW) != 0) {
        ::close(lock);
        return -1;
    }
    return lock;
}

// Removes the folder still named `path`; the engine's processes of a run just ended may still be
// writing in it for a moment, so a removal that leaves something is tried again.
bool remove_still_named(const std::string& path, const struct stat& named) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || now.st_ino != named.st_ino || now.st_dev != named.st_dev)
            return attempt > 0;
        std::error_code removing;
        std::filesystem::remove_all(path, removing);
        if (!removing) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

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
        struct stat named {};
        int lock = open_marked_session_folder(path, named);
        if (lock < 0) continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removing;
            std::filesystem::remove_all(path, removing);
            if (!removing) removed.push_back(path);
        }
        ::close(lock);
    }
    return removed;
}

bool start_session_folder_watch(const SessionFolder& folder) {
    if (folder.path.empty() || folder.lock < 0) return false;
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    // nothing of the run's output kept open, signals as a new program has them
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "duvarel", option = kWatchSessionFolderOption, path = folder.path;
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    pid_t pid = -1;
    bool started = ::posix_spawn(&pid, "/proc/self/exe", &files, &attributes, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (!started) return false;
    int status = 0;
    // the started process leaves its watcher behind and ends at once
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int watch_session_folder(const std::string& path) {
    struct stat named {};
    int lock = open_marked_session_folder(path, named);
    if (lock < 0) return 1;
    pid_t watcher = ::fork();  // a new program's single thread: nothing held by another
    if (watcher != 0) return watcher > 0 ? 0 : 1;
    ::setsid();  // out of the run's process group: the signal that ends the run is not its
    int locked = -1;
    while ((locked = ::flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    bool removed = locked == 0 && remove_still_named(path, named);
    ::close(lock);
    ::_exit(removed ? 0 : 1);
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
