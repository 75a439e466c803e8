#pragma once
// Everything the updater asks of the program that hosts it, in one record: the shell's task
// runtime, dialogs, restart and exit clean-up, the network, and the platform's way of starting an
// installer. The GTK layer fills it for the client; the release tool and tests fill it their way.
#include <filesystem>
#include <functional>
#include <string>

#include "lib/core/result.h"
#include "lib/updater/check.h"
#include "lib/updater/http.h"
#include "lib/updater/launch.h"
#include "lib/updater/limits.h"

namespace duvarel {

enum class DialogKind { Info, Warning, Error };

struct DialogRequest {
    std::string message;
    std::string title;
    DialogKind kind = DialogKind::Info;
    // Both set: a confirming and a cancelling button; both empty: the single OK button.
    std::string confirm_label;
    std::string cancel_label;
};

struct UpdaterHost {
    // ---- the shell
    std::function<void(std::function<void()>)> spawn;  // the task runtime; the task is never awaited
    // Hands a dialog to the UI thread; false when it could not (the handler then never runs).
    std::function<bool(DialogRequest, std::function<void(bool confirmed)>)> show_dialog;
    std::function<void()> restart;       // ends the client and starts it again; does not return
    std::function<void()> exit_cleanup;  // called once an installer runs, before the client ends

    // ---- the update server
    std::function<Result<Updater>()> create_updater;
    ManifestFetch fetch_manifest;
    // The same past caches ("Cache-Control: no-cache"): asked when a manifest and its signature
    // did not match.
    ManifestFetch fetch_manifest_fresh;
    HttpGet http_get;               // the package download
    std::string extra_trusted_pem;  // test builds: trusted for the package download too
    ProxyLookup proxy_for;          // the system's proxy for each hop of the download
    // The update state file (kUpdateStateFile; empty: none is kept) and the clock (Unix time; the
    // system's when empty) the check judges manifests by.
    std::filesystem::path update_state_file;
    std::function<std::int64_t()> clock;
    UpdaterLimits limits{};  // the shipped values unless a test build shortens them

    // ---- the platform
    std::string target = "linux";    // which installers can be started (can_start_installer)
    std::filesystem::path temp_dir;  // where packages go; programs must be able to run there
    // Starts an installer and does not wait for it; fails with the system's text.
    std::function<Status(const ProgramStart&)> start_installer;
    std::function<void()> end_process;  // once the installer started: the client ends here
    // Runs the system's package installer (for a .deb) and waits: its exit status. Empty where
    // there is none.
    std::function<Result<int>(const ProgramStart&)> run_system_installer;
    // Set when the system's package manager upgrades the client (the studio's apt repository): the
    // accepted update goes to it instead of being downloaded and installed here.
    std::function<Status(const UpdateRecord&)> upgrade_by_package_manager;
};

}  // namespace duvarel
