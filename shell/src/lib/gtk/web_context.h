#pragma once
// The engine's context shared by the window's two views: the player's profile, the client's own
// schemes, the navigation guard in every page process, the page language.
#include <cstdint>
#include <string>

#include "lib/core/result.h"
#include "lib/gtk/app.h"

namespace duvarel {

// The folder of the engine's process modules (the navigation guard, the network guard): beside the
// program in a build tree, else where the package installs them.
std::string web_process_folder(const std::string& executable);

// Fails when the navigation guard cannot be loaded: the client does not start without it.
Result<WebKitWebContext*> create_web_context(App& app);

// What the page's site data may take in the profile's folder (0 in a session kept in memory,
// which holds no quota).
std::uint64_t site_data_bytes(const ProfileFolders& profile);

}  // namespace duvarel
