#pragma once
// The folders that keep the player's profile (login cookie, the game's local storage, the cache):
// a profile that cannot be written is said, never lost in silence.
#include <cstdint>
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

// What the player is told once at start, in Portuguese; empty without problems. The game then runs
// in a session kept in memory only (the page's sandbox on, as always): nothing is kept this time.
std::string profile_notice_text(const std::vector<FolderProblem>& problems);

// The most the game's site data (IndexedDB, the Cache API, local storage and the rest, every site
// together) may take: a tenth of the profile's volume, and never more than 1 GiB. A volume of
// unknown size (0) gets a tenth of 1 GiB.
inline constexpr std::uint64_t kSiteDataMostBytes = std::uint64_t{1} << 30;
std::uint64_t site_data_bound(std::uint64_t capacity);

// A profile that cannot be written: the game's session keeps its site data, cache and the
// engine's own files in a private folder of this run instead (mode 0700), named
// kSessionFolderPrefix and six more characters. In the session's runtime folder (memory, the
// user's alone) or else the temporary folder, so on a volume of its own: the site data takes the
// bound of a profile on that volume, never more. Nothing of it outlives the run: it is removed when
// the client ends, one of a run killed by its watcher (below) as soon as the run is gone, and one
// that nothing removed (the watcher killed too, or a run ended at start) by the next start. POSIX only.
inline constexpr char kSessionFolderPrefix[] = "duvarel-profile-";

struct SessionFolder {
    std::string path;  // empty: none could be made
    int lock = -1;     // held while the run lasts (not across exec): a folder whose lock is free is left over
};

// The folders a private one may go in, in order: the runtime folder when it is set, then the
// temporary folder.
std::vector<std::string> session_folder_parents(const std::string& runtime, const std::string& temporary);

// A new private folder in the first of `parents` that takes one; none (an empty path) when no
// parent does.
SessionFolder make_session_folder(const std::vector<std::string>& parents);

// Removes the folder and gives up its lock.
void remove_session_folder(SessionFolder& folder);

// Removes the private folders in `parent` that belong to this user and to no running client
// (their lock is free); what else is there (another user's, a link, one still being made, one of
// a version that held no lock, anything else) stays. The paths removed.
std::vector<std::string> remove_left_over_session_folders(const std::string& parent);

// A run that is killed cannot remove its private folder, and one in the runtime folder keeps its
// memory until the next start. So a small process of the client's own program watches the folder
// from outside the run (the program started again with kWatchSessionFolderOption and the folder):
// once the run's lock is free, whatever ended the run, it removes the folder, by the same rules
// as the next start's sweep, and ends. The watcher holds nothing of the run's and keeps no
// terminal's output open. False when it could not be started (the next start still sweeps).
inline constexpr char kWatchSessionFolderOption[] = "--watch-session-folder";
bool start_session_folder_watch(const SessionFolder& folder);
// The watch itself, in the process started for it: returns at once, leaving a process of its own
// that waits for the folder's run to end and then removes it. A path that names no marked private
// folder of this user's is left alone. The exit status for the started process.
int watch_session_folder(const std::string& path);

// The engine's storage quotas are given as shares of a volume. The engine this client is built
// with does not measure the profile's volume: it takes every share of 1 GiB (measured: a share of
// 0.1 let a site write 102 MiB on volumes of 64 MiB and of 512 MiB alike). The share that makes
// the engine hold the bound for a profile volume of `capacity` bytes.
inline constexpr std::uint64_t kEngineQuotaVolumeBytes = std::uint64_t{1} << 30;
double site_data_share(std::uint64_t capacity);

}  // namespace duvarel
