#include "lib/gtk/site_data.h"

#include <string>

#include "config/app_config.h"
#include "lib/gtk/containment.h"
#include "lib/gtk/message_dialog.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

constexpr char kClearQuestion[] =
    "Limpar os dados do jogo neste computador?\n\n"
    "O login, os cookies, o cache e o que o jogo guarda aqui serao apagados, e o jogo sera aberto de "
    "novo. Sera preciso entrar na sua conta outra vez.";

bool asking = false;  // the question is open

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    App& app = *static_cast<App*>(data);
    GError* error = nullptr;
    bool cleared =
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error);
    g_clear_error(&error);
    probe_event(cleared ? "site-data cleared" : "site-data not cleared");
    webkit_web_view_load_uri(app.view, app_config().gameUrl.c_str());
}

gboolean clear_now(gpointer data) {
    App& app = *static_cast<App*>(data);
    WebKitWebsiteDataManager* manager =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(app.view));
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared, &app);
    return G_SOURCE_REMOVE;
}

}  // namespace

void clear_site_data_asked(App& app, WebKitWebView* from) {
    if (asking || from != app.view || !showing_client_notice(app)) return;
    asking = show_message_dialog({kClearQuestion, "Duvarel", DialogKind::Warning, "Limpar dados", "Cancelar"},
                                 [&app](bool confirmed) {
                                     g_main_context_invoke(
                                         nullptr,
                                         +[](gpointer) -> gboolean {
                                             asking = false;
                                             return G_SOURCE_REMOVE;
                                         },
                                         nullptr);
                                     if (confirmed) g_main_context_invoke(nullptr, clear_now, &app);
                                 });
}

}  // namespace duvarel
