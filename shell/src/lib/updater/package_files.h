#pragma once
// The operating system's side of the package files, each platform's calls in a file of its own
// (package_files_posix.cpp, package_files_windows.cpp). Error numbers are the platform's own:
// errno on POSIX, the system's error code on Windows; 0 is success.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/core/result.h"

namespace duvarel {

// The system's text for an error number, followed by " (os error {n})"; as an error of kind System.
std::string os_error_text(int error_number);
Error os_error(int error_number);
// The same for an error of the standard library's file functions.
Error os_error(const std::error_code& error);
// The error number that says a name is taken.
int name_taken_error();

// Makes a folder that only this user may use (and not its parents).
int make_private_folder(const std::filesystem::path& folder);

// A file open for writing: the descriptor on POSIX, the handle on Windows.
struct OutputFile {
    std::intptr_t native = -1;
};
// Creates a new file only this user may read: never one already there, never through a link.
int create_new_file(const std::filesystem::path& path, OutputFile& file);
// Writes all of `size` bytes, as they are (a full disk gives the system's own error for it).
int write_all(OutputFile file, const void* data, std::size_t size);
// Closes the file (nothing for one not open); the file is no longer open after this.
int close_file(OutputFile& file);

// A read-only view of a whole file, not through a link; pages are read only when something looks
// at them. While it lives the file's name may be removed (its bytes stay readable here).
struct MappedFile {
    std::span<const std::uint8_t> bytes;
    int error = 0;
    std::shared_ptr<void> mapping;  // unmaps when the last copy goes
};
MappedFile map_file(const std::filesystem::path& path, std::uint64_t size);

// While the returned guard lives, libarchive gives this thread's entry names as UTF-8 whatever the
// process's locale.
std::shared_ptr<void> utf8_entry_names();

// Whether this system can give a file of an archive this name, as one part of a path, without
// reading it as another name (Windows drops trailing dots and spaces, reads "a:b" as a stream of
// "a", and keeps device names such as "CON"). Checked after "..", "." and empty parts are handled.
bool file_name_is_plain(std::string_view part);

// Reads up to `head.size()` bytes from the start of a file into `head`: how many, in `read`.
int read_file_head(const std::filesystem::path& path, std::span<std::uint8_t> head, std::size_t& read);

// Whether this process runs as the system's administrator account (root).
bool running_as_root();

}  // namespace duvarel
