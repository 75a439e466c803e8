#include "lib/gtk/outside_links.h"

#include <gtk/gtk.h>

#include <optional>

#include "lib/core/navigation.h"
#include "lib/gtk/address_window.h"
#include "lib/gtk/hand_over.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {

OutsideLinks& attach_outside_links(WebKitWebContext* context, const AppConfig& settings) {
    OutsideLinks& links = keep_with(context, new OutsideLinks{context, &settings, {}});
    links.hand_overs.unprompted_interval_ms =
        probe_bound_ms("DUVAREL_TEST_HAND_OVER_INTERVAL_MS", static_cast<unsigned>(kUnpromptedIntervalMs));
    return links;
}

OutsideLinks& outside_links(WebKitWebContext* context) {
    return *kept_with<OutsideLinks>(context);
}

// The desktop's default handler; failing that, xdg-open (which also reaches the desktop portal);
// failing that, the address shown to copy. Never silence.
void open_externally(OutsideLinks& links, const std::string& address) {
    std::optional<ParsedUrl> url = parse_url(address);
    if (!url || !hand_over_allowed(links, *url)) return;
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url->serialized.c_str(), nullptr, &error)) return;
    g_clear_error(&error);
    const char* argv[] = {"/usr/bin/xdg-open", url->serialized.c_str(), nullptr};
    GPid pid = 0;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid, &error)) {
        g_clear_error(&error);
        show_address_to_copy(links, url->serialized);
        return;
    }
    struct Opening {
        OutsideLinks* links;  // its context held until xdg-open has answered
        std::string address;
    };
    g_object_ref(links.context);
    g_child_watch_add(
        pid,
        +[](GPid child, gint status, gpointer data) {
            auto* opening = static_cast<Opening*>(data);
            if (!g_spawn_check_wait_status(status, nullptr))
                show_address_to_copy(*opening->links, opening->address);
            g_spawn_close_pid(child);
            g_object_unref(opening->links->context);
            delete opening;
        },
        new Opening{&links, url->serialized});
}

}  // namespace duvarel
