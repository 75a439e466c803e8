#pragma once
// The client's own update flow: check in the background, ask the player, install on consent,
// report a failed install once.
#include <string>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/host.h"

namespace duvarel {

inline constexpr const char* kUpdateTitle = "Atualizacao do Duvarel";

DialogRequest update_prompt(const std::string& version);
// The error text is cut to `limits.notice_error_bytes`.
DialogRequest update_failure_notice(const std::string& error, const UpdaterLimits& limits);

// The host is copied into each task; it must stay usable for as long as the process runs.
void start_update_check(const UpdaterHost& host);
void update_check_task(const UpdaterHost& host);
void install_update_task(const UpdaterHost& host, const UpdateRecord& record);

}  // namespace duvarel
