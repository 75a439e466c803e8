#pragma once
// The folders that keep the player's profile (login cookie, the game's local storage, the cache):
// a profile that cannot be written is said, never lost in silence.
#include <optional>
#include <string>
#include <vector>

namespace duvarel {

struct FolderProblem {
    std::string folder;
    std::string reason;  // the system's text: "Not a directory", "Permission denied", ...
};

// Creates `folder` and its missing parents, then proves it writable by writing a small file of its
// own and removing it again. Whatever is in the way (a file, a folder of someone else) is never
// deleted, moved or overwritten. Nothing when the folder is usable.
std::optional<FolderProblem> unwritable_folder(const std::string& folder);

// The line for standard error, naming the folder.
std::string folder_problem_line(const FolderProblem& problem);

// What the player is told once at start, in Portuguese; empty without problems.
std::string profile_notice_text(const std::vector<FolderProblem>& problems);

}  // namespace duvarel
