#include "lib/gtk/site_data.h"

#include <string>
#include <utility>

#include "lib/gtk/containment.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/message_dialog.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

constexpr char kClearQuestion[] =
    "Limpar os dados do jogo neste computador?\n\n"
    "O login, os cookies, o cache e o que o jogo guarda aqui serao apagados, e o jogo sera aberto de "
    "novo. Sera preciso entrar na sua conta outra vez.";

// The question, kept with the view it was asked from.
struct ClearQuestion {
    bool open = false;
};

struct Answer {
    WebKitWebView* view;  // held until the answer is carried out
    bool confirmed;
};

// The game afresh, in the view the question was asked from.
void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    GError* error = nullptr;
    bool cleared =
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error);
    g_clear_error(&error);
    probe_event(cleared ? "site-data cleared" : "site-data not cleared");
    webkit_web_view_load_uri(view, kept_with<ClientPages>(view)->settings->gameUrl.c_str());
    g_object_unref(view);
}

// On the UI thread, once the player has answered.
gboolean carry_out(gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    // Reset for either answer, so that the question can be asked again later.
    kept_with<ClearQuestion>(answer->view)->open = false;
    if (answer->confirmed) {
        WebKitWebsiteDataManager* manager =
            webkit_web_context_get_website_data_manager(webkit_web_view_get_context(answer->view));
        // A timespan of 0 clears data of any age. The view's reference passes on to on_cleared.
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                          answer->view);
    } else {
        g_object_unref(answer->view);
    }
    delete answer;
    return G_SOURCE_REMOVE;
}

struct Forgetting {
    WebKitWebView* view;  // held until the workers are gone
    std::function<void()> then;
};

void on_workers_forgotten(GObject* manager, GAsyncResult* result, gpointer data) {
    auto* forgetting = static_cast<Forgetting*>(data);
    GError* error = nullptr;
    bool forgotten =
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error);
    g_clear_error(&error);
    if (!forgotten) probe_event("service-workers not forgotten");
    if (forgetting->then) forgetting->then();
    g_object_unref(forgetting->view);
    delete forgetting;
}

}  // namespace

void forget_service_workers(WebKitWebView* view, std::function<void()> then) {
    WebKitWebsiteDataManager* manager =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
    g_object_ref(view);
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS, 0, nullptr,
                                      on_workers_forgotten, new Forgetting{view, std::move(then)});
}

void clear_site_data_asked(const App& app, WebKitWebView* from) {
    const ClientPages* pages = from ? kept_with<ClientPages>(from) : nullptr;
    if (!pages || !showing_client_notice(*pages)) return;
    ClearQuestion* question = kept_with<ClearQuestion>(from);
    if (!question) question = &keep_with(from, new ClearQuestion);
    if (question->open) return;
    g_object_ref(from);
    question->open =
        show_message_dialog(app, {kClearQuestion, "Duvarel", DialogKind::Warning, "Limpar dados", "Cancelar"},
                            [from](bool confirmed) {
                                // The view may be touched only on the UI thread, so the answer
                                // goes through the default main context.
                                g_main_context_invoke(nullptr, carry_out, new Answer{from, confirmed});
                            });
    // Without a dialog no answer will come to release the reference.
    if (!question->open) g_object_unref(from);
}

}  // namespace duvarel
