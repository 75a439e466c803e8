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

// An empty folder of the client's own for this run, in the session's runtime folder (memory) or
// else the temporary folder; a folder that cannot be made is given anyway (missing, it is skipped).
std::string empty_folder(const char* name) {
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    std::string parent =
        runtime && *runtime && g_file_test(runtime, G_FILE_TEST_IS_DIR) ? runtime : g_get_tmp_dir();
    std::string pattern = join(parent, "duvarel-profile-XXXXXX");
    if (!g_mkdtemp_full(pattern.data(), 0700)) return join(parent, "duvarel-profile-unavailable", name);
    std::string folder = join(pattern, name);
    g_mkdir(folder.c_str(), 0700);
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
    for (const Base& base : bases) {
        std::string folder = join(base.folder, identifier.c_str());
        profile.*base.field = folder;
        if (auto p = unwritable_folder(folder)) {
            std::fprintf(stderr, "%s\n", folder_problem_line(*p).c_str());
            profile.problems.push_back(std::move(*p));
            // GLib reads the folder once and keeps it for the process (the runtime folder too,
            // which falls back to the cache's); the programs the client starts (the default
            // browser, the updated client) are given the player's own setting back.
            const char* own = g_getenv(base.variable);
            std::optional<std::string> kept = own ? std::optional<std::string>(own) : std::nullopt;
            g_setenv(base.variable, empty_folder(base.name).c_str(), TRUE);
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
    return profile;
}

void show_profile_notice(const App& app) {
    if (app.profile.kept()) return;
    (void)show_message_dialog(
        app, {profile_notice_text(app.profile.problems), "Duvarel", DialogKind::Warning, "", ""}, {});
}

}  // namespace duvarel
