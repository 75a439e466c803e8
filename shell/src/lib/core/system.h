#pragma once
// What the core asks of the operating system, with each platform's own calls in a file of its
// own (system_posix.cpp, system_windows.cpp): paths, small files read and replaced whole, the
// environment. Paths and texts are UTF-8 everywhere; file bytes are written as they are (no
// line ending translation).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace duvarel {

// A path from UTF-8 text, and back (std::filesystem reads a plain string in the system's
// code page on Windows).
std::filesystem::path utf8_path(std::string_view utf8);
std::string path_utf8(const std::filesystem::path& path);

// Windows path joining: a backslash between the parts unless the first already ends in a
// separator (so "C:" gives "C:\\Duvarel", under the drive's root).
std::string windows_path_join(std::string_view base, std::string_view component);

// This platform's joining: '/' on Linux, windows_path_join on Windows.
std::string join_path(std::string_view base, std::string_view component);

// The contents of a regular file of at most `most` bytes; nothing for anything else (missing,
// a folder, larger, unreadable).
std::optional<std::string> read_small_file(const std::string& path, std::size_t most);

// Writes the bytes to a new temporary file beside `path` (a name of this write's own, never an
// entry already there, a link least of all), flushes them to the disk and renames that file over
// `path`, replacing a file already there; the temporary file is removed after a failure.
Status replace_file(const std::string& path, std::string_view bytes);

// The user's cache folder: $XDG_CACHE_HOME, else ~/.cache on Linux; the local application-data
// folder on Windows. Empty when there is none.
std::filesystem::path user_cache_folder();

// A variable of the process's environment; nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace duvarel
