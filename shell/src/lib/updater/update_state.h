#pragma once
// The update state on disk: the file and a copy of it beside it, so what keeps the client from
// going back (the highest version accepted, the retired keys) outlives a file broken, cut short,
// replaced by something else or removed.
#include <cstddef>
#include <optional>
#include <string>

#include "lib/core/result.h"
#include "lib/updater/manifest_trust.h"

namespace duvarel {

// The copy's name: the file's, with this after it.
inline constexpr const char* kUpdateStateCopySuffix = ".copy";

struct UpdateStateRead {
    UpdateState state;
    // Said once on standard error when the state could not be read whole: the file is there but
    // is no regular file, is larger than the bound, unreadable, or has a part that cannot be read.
    std::optional<std::string> problem;
};

// Both files, each part on its own, joined the strict way: the higher version, the later expiry
// and acceptance, every retired key of either, the file's successor before the copy's.
UpdateStateRead read_update_state(const std::string& path, std::size_t most);
UpdateState joined_update_state(const UpdateState& file, const UpdateState& copy);

// Replaces the file and then its copy with the state; the copy is written even when the file
// cannot be (a folder in its place, say). An error only when neither could be written.
Status write_update_state(const std::string& path, const UpdateState& state);

}  // namespace duvarel
