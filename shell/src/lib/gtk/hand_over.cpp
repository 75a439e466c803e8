#include "lib/gtk/hand_over.h"

#include <cstdint>
#include <cstdio>

#include "lib/core/containment.h"

namespace duvarel {
namespace {

// The window's hand-overs to the browser (one window, one state for the life of the process).
HandOverState& hand_overs() {
    static HandOverState state;
    return state;
}

std::int64_t now_ms() {
    return g_get_monotonic_time() / 1000;
}

gboolean on_player_input(GtkWidget*, GdkEvent*, gpointer) {
    note_player_input(hand_overs(), now_ms());
    return FALSE;
}

}  // namespace

void attach_player_input(App& app) {
    g_signal_connect(app.view, "button-press-event", G_CALLBACK(on_player_input), &app);
    g_signal_connect(app.window, "key-press-event", G_CALLBACK(on_player_input), &app);
}

bool player_acted_recently() {
    return player_input_recent(hand_overs(), now_ms());
}

bool hand_over_allowed(const std::string& address) {
    HandOverAnswer answer = decide_hand_over(hand_overs(), address, now_ms());
    if (answer.report_burst) {
        std::fprintf(stderr, "%s\n", kHandOverBurstText);
        std::fflush(stderr);
    }
    return answer.open;
}

}  // namespace duvarel
