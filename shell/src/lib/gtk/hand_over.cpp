#include "lib/gtk/hand_over.h"

#include <cstdint>

#include "lib/core/containment.h"

namespace duvarel {
namespace {

// Monotonic, so a change of the system's date cannot stretch or shorten the intervals;
// microseconds become milliseconds, 2500000 giving 2500.
std::int64_t now_ms() {
    return g_get_monotonic_time() / 1000;
}

gboolean on_player_input(GtkWidget*, GdkEvent*, gpointer data) {
    note_player_input(static_cast<OutsideLinks*>(data)->hand_overs, now_ms());
    // The press is only noted: FALSE lets it go on to the page.
    return FALSE;
}

}  // namespace

void attach_player_input(OutsideLinks& links, GtkWindow* window, WebKitWebView* view) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_player_input), &links);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_player_input), &links);
}

bool player_acted_recently(const OutsideLinks& links) {
    return player_input_recent(links.hand_overs, now_ms());
}

bool hand_over_allowed(OutsideLinks& links, const ParsedUrl& url) {
    HandOverAnswer answer =
        hand_over_answer(links.hand_overs, url, links.settings->allowedHosts, now_ms(), false);
    if (answer.report_burst) report_hand_over_burst();
    return answer.open;
}

}  // namespace duvarel
