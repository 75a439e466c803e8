#pragma once
// The profile's folders (the login cookie, the game's site data, the cache), checked at the start
// of the run: a profile that cannot be written is said, and the game then runs in a session kept
// in memory, its page's process in the sandbox all the same.
#include <string>
#include <vector>

#include "lib/core/profile.h"

namespace duvarel {

struct App;

struct ProfileFolders {
    // The engine's data and cache folders; not kept: in the private folder, or empty when none
    // could be made anywhere (a session in memory then, where the engine holds no quota).
    std::string data;
    std::string cache;
    std::vector<FolderProblem> problems;
    SessionFolder session;  // the private folder of a run whose profile is not kept
    bool kept() const { return problems.empty(); }
};

// Makes the profile's folders and proves them writable, before anything asks for the user's
// folders: for each that is not, one line on standard error, and the base folder it is in is
// replaced for this run, in the client alone, by an empty one in the run's private folder (the
// engine's sandbox reads its fonts and keeps its own files there: in a base folder that is a
// file, or on a full disk, the page's process would not start). The private folders that earlier
// runs left are removed first.
ProfileFolders prepare_profile(const std::string& identifier);

// Removes the run's private folder, if it has one; once the client is done with it.
void remove_private_folder(ProfileFolders& profile);

// One notice of the problems the player sees at start (it does not wait for an answer); nothing
// without problems. Once the event loop runs.
void show_profile_notice(const App& app);

}  // namespace duvarel
