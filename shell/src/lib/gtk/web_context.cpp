#include "lib/gtk/web_context.h"

#include <string>

#include "config/app_config.h"
#include "lib/core/desktop.h"
#include "lib/core/navigation.h"
#include "lib/core/test_certificate.h"
#include "lib/gtk/containment.h"
#include "lib/gtk/local_scheme.h"
#include "lib/gtk/outside_links.h"
#include "lib/gtk/profile_notice.h"

namespace duvarel {
namespace {

// The navigation guard in the page's process refused a top-level address.
gboolean on_web_process_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kRefusedNavigationMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        open_externally(g_variant_get_string(parameters, nullptr));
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

// The folder of the navigation guard: beside the program in a build tree, else where it is installed.
std::string web_process_folder(const App& app) {
    if (!app.executable.empty()) {
        gchar* dir = g_path_get_dirname(app.executable.c_str());
        std::string beside = app_folder(dir, "web-process");
        g_free(dir);
        if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR)) return beside;
    }
    return kInstalledWebProcessFolder;
}

}  // namespace

// Cookies, local storage and cache survive restarts, as a browser profile would.
WebKitWebContext* create_web_context(App& app) {
    const std::string& id = app.context.config->identifier;
    std::string data = app_folder(g_get_user_data_dir(), id);
    std::string cache = app_folder(g_get_user_cache_dir(), id);
    bool profile_usable = check_profile_folders({data, cache});
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    register_local_scheme(context, app);
    webkit_web_context_register_uri_scheme(context, std::string(kBlockedScheme).c_str(), on_blocked_request,
                                           nullptr, nullptr);
    const std::string guard_folder = web_process_folder(app);
    webkit_web_context_set_web_extensions_directory(context, guard_folder.c_str());
    // The sandbox hands the profile folders to the page's process; one it cannot use keeps that
    // process from starting at all (seen: no page ever loads), so without them the page runs unsandboxed.
    if (profile_usable) enable_web_sandbox(context, guard_folder);
    GVariantBuilder hosts;
    g_variant_builder_init(&hosts, G_VARIANT_TYPE("as"));
    for (const std::string& host : app_config().allowedHosts)
        g_variant_builder_add(&hosts, "s", host.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ass)", &hosts, app_config().gamePath.c_str()));
    g_signal_connect(context, "user-message-received", G_CALLBACK(on_web_process_message), &app);
    // A system without a language (LANG=C, as in containers) gets the game in Portuguese.
    if (is_untranslated_locale(g_get_language_names()[0])) {
        const gchar* languages[] = {kFallbackPageLanguage, nullptr};
        webkit_web_context_set_preferred_languages(context, languages);
    }
    std::string pem(test_certificate());
    GTlsCertificate* cert = pem.empty() ? nullptr : g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
    if (cert) {
        for (const std::string& host : app_config().allowedHosts) {
            webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
        }
        webkit_web_context_allow_tls_certificate_for_host(context, cert, "127.0.0.1");  // a third party
        g_object_unref(cert);
    }
    return context;
}

}  // namespace duvarel
