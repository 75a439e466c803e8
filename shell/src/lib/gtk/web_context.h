#pragma once
// The engine's context shared by the window's two views: the player's profile, the client's own
// schemes, the navigation guard in every page process, the page language.
#include <cstdint>

#include "lib/core/result.h"
#include "lib/gtk/app.h"

namespace duvarel {

// Fails when the navigation guard cannot be loaded: the client does not start without it.
Result<WebKitWebContext*> create_web_context(App& app);

// What the page's site data may take in the profile's folder (0 in a session kept in memory,
// which holds no quota).
std::uint64_t site_data_bytes(const ProfileFolders& profile);

}  // namespace duvarel
