#include "lib/gtk/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/navigation.h"
#include "lib/gtk/facility.h"
#include "lib/gtk/main_window.h"
#include "lib/gtk/message_dialog.h"
#include "lib/gtk/update.h"

namespace duvarel {
namespace {

[[noreturn]] void fail_startup(const char* prefix, const std::string& description) {
    std::fprintf(stderr, "%s: %s\n", prefix, description.c_str());
    std::fflush(stderr);
    std::abort();
}

// Builds the embedded context on a worker thread with an 8 MiB stack and waits for it.
EmbeddedContext build_context_on_big_stack() {
    struct Job {
        EmbeddedContext result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                static_cast<Job*>(p)->result = build_embedded_context();
                return nullptr;
            },
            &job);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) fail_startup("unable to create thread with 8MiB stack", std::strerror(rc));
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace

int run() {
    // Facilities in registration order; then the setup hook, then the embedded context.
    const std::vector<Facility> facilities = {window_state_facility(), link_opening_facility(),
                                              message_dialog_facility(), updater_facility()};
    static App app;
    app.context = build_context_on_big_stack();

    if (!gtk_init_check(nullptr, nullptr)) {
        fail_startup("erro ao iniciar o cliente Duvarel", "cannot open the display");
    }
    for (const Facility& facility : facilities) {
        Status status = facility.init ? facility.init(app) : ok_status();
        if (!status) fail_startup("erro ao iniciar o cliente Duvarel", status.error());
    }

    g_idle_add(
        [](gpointer) -> gboolean {
            Status status = setup_hook(app);
            if (!status) fail_startup("erro ao preparar o cliente Duvarel", status.error());
            return G_SOURCE_REMOVE;
        },
        nullptr);
    set_ui_loop_running(true);
    gtk_main();
    set_ui_loop_running(false);
    relaunch_if_requested(app);

    for (const Facility& facility : facilities) {
        if (facility.on_exit) facility.on_exit(app);
    }
    return 0;
}

}  // namespace duvarel
