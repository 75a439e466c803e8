#pragma once
// The window's one-shot timers, each kept in a field of the application handle.
#include "lib/gtk/app.h"

namespace duvarel {

inline void remove_source(guint& id) {
    if (id) g_source_remove(id);
    id = 0;
}

// (Re)starts the timer in the field; the field is cleared when it fires.
template <guint App::*timer, void (*fire)(App&)>
void start_timer(App& app, guint milliseconds) {
    remove_source(app.*timer);
    app.*timer = g_timeout_add(
        milliseconds,
        [](gpointer p) -> gboolean {
            App& a = *static_cast<App*>(p);
            a.*timer = 0;
            fire(a);
            return G_SOURCE_REMOVE;
        },
        &app);
}

}  // namespace duvarel
