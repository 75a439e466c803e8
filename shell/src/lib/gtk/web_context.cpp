#include "lib/gtk/web_context.h"

#include <gmodule.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "lib/core/containment.h"
#include "lib/core/desktop.h"
#include "lib/core/navigation.h"
#include "lib/core/profile.h"
#include "lib/core/test_certificate.h"
#include "lib/gtk/local_scheme.h"
#include "lib/gtk/network_guard.h"
#include "lib/gtk/outside_links.h"
#include "lib/gtk/profile_notice.h"
#include "lib/gtk/sandbox.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

// The navigation guard in the page's process refused a top-level address, or could not read its
// rules (it then refuses every document): the client does not go on without its guard.
gboolean on_web_process_message(WebKitWebContext*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), kGuardUnusableMessage) == 0) {
        std::fprintf(stderr,
                     "erro ao iniciar o cliente Duvarel: the navigation guard could not read its rules\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_strcmp0(webkit_user_message_get_name(message), kRefusedNavigationMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        open_externally(*static_cast<OutsideLinks*>(data), g_variant_get_string(parameters, nullptr));
    }
    return TRUE;
}

// Every load of the blocking scheme fails as cancelled: the window stays where it was.
void on_blocked_request(WebKitURISchemeRequest* request, gpointer) {
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

std::string app_folder(const char* base, const std::string& identifier) {
    gchar* path = g_build_filename(base, identifier.c_str(), nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

// Where the package installs the navigation guard. Kept whole in the program's data (not folded
// into code), so the package check can read which folder the program looks in.
[[gnu::used]] constexpr char kInstalledWebProcessFolder[] = DUVAREL_WEB_PROCESS_DIR;

// The size of the volume that holds `folder` (0 when it cannot be read).
std::uint64_t volume_capacity(const std::string& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    GFileInfo* info = g_file_query_filesystem_info(file, G_FILE_ATTRIBUTE_FILESYSTEM_SIZE, nullptr, nullptr);
    std::uint64_t size = info ? g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_FILESYSTEM_SIZE) : 0;
    if (info) g_object_unref(info);
    g_object_unref(file);
    return size;
}

// The page's site data is bounded by the engine's storage quotas (one site may take the whole
// bound); past it the page's writes are refused, as a full disk would refuse them, the client's
// own files untouched. A profile that is not kept gets folders of the run's private folder: in a
// session kept in memory the engine holds no quota (measured: a page stored 400 MiB each of
// IndexedDB and the Cache API, all of it in the network process's memory; a memory limit on that
// process refuses nothing either: past it the engine ends the process, and the login and all the
// page stored with it), so that session is only for a run that could make a private folder
// nowhere (the game plays all the same).
WebKitWebsiteDataManager* website_data_manager(const std::string& data, const std::string& cache, bool kept) {
    if (data.empty()) return webkit_website_data_manager_new_ephemeral();
    double share = site_data_share(volume_capacity(data));
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory",
        cache.c_str(), "origin-storage-ratio", share, "total-storage-ratio", share, nullptr));
    // the login is not kept this time: no password goes to the keyring either
    if (!kept) webkit_website_data_manager_set_persistent_credential_storage_enabled(manager, FALSE);
    return manager;
}

// The page's process is ended past its memory bound (and then recovered as after a crash). The
// engine's own pressure steps (freeing its caches, then more) keep their places below the bound.
WebKitMemoryPressureSettings* page_memory_settings() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    std::uint64_t physical = pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * page_size : 0;
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings,
                                                     static_cast<guint>(page_memory_bound(physical) >> 20));
    webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
    webkit_memory_pressure_settings_set_poll_interval(settings, kPageMemoryCheckSeconds);
    return settings;
}

// Why the engine's processes cannot load a module of the client's from `folder`, if they cannot:
// the file is missing, does not load, or lacks the entry point `entry` that makes it that module.
// The engine and GIO go on without a module they cannot load, in silence.
std::optional<std::string> module_problem(const std::string& folder, const char* file, const char* entry,
                                          const std::string& name) {
    std::string path = folder + "/" + file;
    GModule* module =
        g_module_open(path.c_str(), static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module) return "the " + name + " cannot be loaded: " + std::string(g_module_error());
    gpointer symbol = nullptr;
    bool found = g_module_symbol(module, entry, &symbol);
    g_module_close(module);
    if (!found) return "the " + name + " cannot be loaded: " + path + " is no " + name;
    return std::nullopt;
}

// What the client hands the guard: the rules (in test builds, possibly spoilt on purpose).
GVariant* guard_rules(const AppConfig& settings) {
    GVariantBuilder hosts;
    g_variant_builder_init(&hosts, G_VARIANT_TYPE("as"));
    for (const std::string& host : settings.allowedHosts) g_variant_builder_add(&hosts, "s", host.c_str());
    return probe_guard_rules(g_variant_new("(assb)", &hosts, settings.gamePath.c_str(),
                                           static_cast<gboolean>(settings.webPlatform.threads)));
}

}  // namespace

std::string web_process_folder(const std::string& executable) {
    if (!executable.empty()) {
        gchar* dir = g_path_get_dirname(executable.c_str());
        std::string beside = app_folder(dir, "web-process");
        g_free(dir);
        if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR)) return beside;
    }
    return kInstalledWebProcessFolder;
}

std::uint64_t site_data_bytes(const ProfileFolders& profile) {
    return profile.data.empty() ? 0 : site_data_bound(volume_capacity(profile.data));
}

// Cookies, local storage and cache survive restarts, as a browser profile would. A profile that
// cannot be written gets a session in the run's private folder instead (said at start), cookies
// in memory: nothing is kept this time, and the page's process stays in its sandbox all the same.
Result<WebKitWebContext*> create_web_context(App& app) {
    // The guard is part of what the client promises: without it the window would let outside
    // pages in, so the client does not start.
    const std::string guard_folder = web_process_folder(app.executable);
    // the modules, as the build names them
    if (auto problem = module_problem(guard_folder, DUVAREL_WEB_PROCESS_MODULE,
                                      "webkit_web_extension_initialize_with_user_data", "navigation guard"))
        return Error{*problem};
    if (auto problem =
            module_problem(guard_folder, DUVAREL_NETWORK_GUARD_MODULE, "g_io_module_load", "network guard"))
        return Error{*problem};
    const ProfileFolders& profile = app.profile;
    show_profile_notice(app);
    WebKitWebsiteDataManager* manager = website_data_manager(profile.data, profile.cache, profile.kept());
    WebKitMemoryPressureSettings* memory = page_memory_settings();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(manager);
    if (profile.kept()) {
        std::string cookies = profile.data + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                     cookies.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    attach_outside_links(context, app.config.settings);
    register_local_scheme(context, app);
    webkit_web_context_register_uri_scheme(context, std::string(kBlockedScheme).c_str(), on_blocked_request,
                                           nullptr, nullptr);
    webkit_web_context_set_web_extensions_directory(context, guard_folder.c_str());
    enable_web_sandbox(context, guard_folder, app.sandbox);
    webkit_web_context_set_web_extensions_initialization_user_data(context, guard_rules(app.config.settings));
    g_signal_connect(context, "user-message-received", G_CALLBACK(on_web_process_message),
                     &outside_links(context));
    // A system without a language (LANG=C, as in containers) gets the game in Portuguese.
    if (is_untranslated_locale(g_get_language_names()[0])) {
        const gchar* languages[] = {kFallbackPageLanguage, nullptr};
        webkit_web_context_set_preferred_languages(context, languages);
    }
    std::string pem(test_certificate());
    GTlsCertificate* cert = pem.empty() ? nullptr : g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
    if (cert) {
        for (const std::string& host : app.config.settings.allowedHosts) {
            webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
        }
        // a third party, on an address for documentation
        webkit_web_context_allow_tls_certificate_for_host(context, cert, "198.51.100.10");
        g_object_unref(cert);
    }
    return context;
}

}  // namespace duvarel
