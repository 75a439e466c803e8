#include "lib/gtk/message_dialog.h"

#include <gtk/gtk.h>

#include <thread>

#include "lib/core/task_runtime.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

// Positive, so they cannot collide with GTK's predefined responses, which are negative.
constexpr int kConfirm = 1;
constexpr int kCancel = 2;

struct Pending {
    DialogRequest request;
    std::function<void(bool)> on_answer;
};

GtkMessageType message_type(DialogKind kind) {
    switch (kind) {
        case DialogKind::Warning: return GTK_MESSAGE_WARNING;
        case DialogKind::Error: return GTK_MESSAGE_ERROR;
        default: return GTK_MESSAGE_INFO;
    }
}

void on_response(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    bool confirmed = !pending->request.confirm_label.empty() && response == kConfirm;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // The answer runs on a thread of its own: neither the UI thread nor the caller waits for it.
    std::thread([answer = std::move(pending->on_answer), confirmed] {
        run_guarded("a dialog's answer", [&] {
            if (answer) answer(confirmed);
        });
    }).detach();
    delete pending;
}

gboolean present(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    const DialogRequest& r = pending->request;
    bool custom = !r.confirm_label.empty();
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(r.kind),
                               custom ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", r.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    if (custom) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), r.confirm_label.c_str(), kConfirm);
        gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label.c_str(), kCancel);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), kConfirm);
    } else {
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_widget_show_all(dialog);
    probe_dialog(GTK_WINDOW(dialog));
    return G_SOURCE_REMOVE;
}

}  // namespace

bool show_message_dialog(const App& app, DialogRequest request, std::function<void(bool)> on_answer) {
    // On false the callback is dropped and never runs, so the caller must handle that case itself.
    if (!app.loop_running) return false;
    // Runs at once when the caller may own the main context, otherwise when the loop gets to it;
    // either way the record now belongs to the dialog.
    g_main_context_invoke(nullptr, present, new Pending{std::move(request), std::move(on_answer)});
    return true;
}

}  // namespace duvarel
