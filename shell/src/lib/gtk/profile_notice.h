#pragma once
// The profile's folders (the login cookie, the game's site data, the cache), checked at the start
// of the run: a profile that cannot be written is said, and the game then runs in a session kept
// in memory, its page's process in the sandbox all the same.
#include <string>
#include <vector>

#include "lib/core/profile.h"

namespace duvarel {

struct ProfileFolders {
    std::string data;   // the engine's data folder
    std::string cache;  // its cache folder
    std::vector<FolderProblem> problems;
    bool kept() const { return problems.empty(); }
};

// Makes the profile's folders and proves them writable, before anything asks for the user's
// folders: for each that is not, one line on standard error, and the base folder it is in is
// replaced for this run, in the client alone, by an empty one of its own (the engine's sandbox
// reads its fonts and keeps its own files there: in a base folder that is a file, or on a full
// disk, the page's process would not start).
ProfileFolders prepare_profile(const std::string& identifier);

// One notice of the problems the player sees at start (it does not wait for an answer); nothing
// without problems. Once the event loop runs.
struct App;
void show_profile_notice(const App& app);

}  // namespace duvarel
