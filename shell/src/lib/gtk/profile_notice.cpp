#include "lib/gtk/profile_notice.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <optional>

#include "lib/gtk/message_dialog.h"

namespace duvarel {
namespace {

std::string join(const std::string& base, const char* a, const char* b = nullptr) {
    gchar* path = g_build_filename(base.c_str(), a, b, nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

// The base folder GLib takes from `variable`, asked before GLib has read (and kept) it.
std::string base_folder(const char* variable, const char* below_home, const char* last) {
    const char* value = g_getenv(variable);
    if (value && *value) return value;
    return join(g_get_home_dir(), below_home, last);
}

// The private folder's parents: the session's runtime folder (memory), then the temporary folder.
std::vector<std::string> private_folder_parents() {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    return session_folder_parents(runtime ? runtime : "", g_get_tmp_dir());
}

// Where the run keeps what the profile would: in its private folder, or, when it has none, a
// folder that is missing and that nobody can make (the sandbox leaves out a folder that is missing,
// but does not start with one below a file).
std::string private_place(const ProfileFolders& profile, const char* name,
                          const std::string& identifier = {}) {
    if (profile.session.path.empty()) return join("/proc/duvarel-profile-unavailable", name);
    std::string folder = identifier.empty() ? join(profile.session.path, name)
                                            : join(profile.session.path, name, identifier.c_str());
    g_mkdir_with_parents(folder.c_str(), 0700);
    return folder;
}

}  // namespace

ProfileFolders prepare_profile(const std::string& identifier) {
    struct Base {
        const char* variable;
        std::string folder;
        std::string ProfileFolders::*field;
        const char* name;
    } bases[] = {
        {"XDG_DATA_HOME", base_folder("XDG_DATA_HOME", ".local", "share"), &ProfileFolders::data, "data"},
        {"XDG_CACHE_HOME", base_folder("XDG_CACHE_HOME", ".cache", nullptr), &ProfileFolders::cache,
         "cache"}};
    ProfileFolders profile;
    const std::vector<std::string> parents = private_folder_parents();
    for (const std::string& parent : parents) remove_left_over_session_folders(parent);
    for (const Base& base : bases) {
        std::string folder = join(base.folder, identifier.c_str());
        profile.*base.field = folder;
        if (auto p = unwritable_folder(folder)) {
            std::fprintf(stderr, "%s\n", folder_problem_line(*p).c_str());
            profile.problems.push_back(std::move(*p));
            if (profile.session.path.empty()) {
                profile.session = make_session_folder(parents);
                start_session_folder_watch(profile.session);  // removed even if this run is killed
            }
            // GLib reads the folder once and keeps it for the process (the runtime folder too,
            // which falls back to the cache's); the programs the client starts (the default
            // browser, the updated client) are given the player's own setting back.
            const char* own = g_getenv(base.variable);
            std::optional<std::string> kept = own ? std::optional<std::string>(own) : std::nullopt;
            g_setenv(base.variable, private_place(profile, base.name).c_str(), TRUE);
            if (base.field == &ProfileFolders::data) {
                g_get_user_data_dir();
            } else {
                g_get_user_cache_dir();
                g_get_user_runtime_dir();
            }
            if (kept) {
                g_setenv(base.variable, kept->c_str(), TRUE);
            } else {
                g_unsetenv(base.variable);
            }
        }
    }
    if (!profile.kept()) {  // the engine keeps nothing of the player's this time
        bool made = !profile.session.path.empty();
        profile.data = made ? private_place(profile, "data", identifier) : "";
        profile.cache = made ? private_place(profile, "cache", identifier) : "";
    }
    return profile;
}

void remove_private_folder(ProfileFolders& profile) {
    remove_session_folder(profile.session);
}

void show_profile_notice(const App& app) {
    if (app.profile.kept()) return;
    (void)show_message_dialog(
        app, {profile_notice_text(app.profile.problems), "Duvarel", DialogKind::Warning, "", ""}, {});
}

}  // namespace duvarel
