#include "lib/core/page_process_watch.h"

namespace duvarel {
namespace {

void hang_begins(PageProcessWatch& state, PageProcessSteps& steps) {
    if (state.hang_timer || state.dialog_open) return;
    state.hang_timer = true;
    steps.start_hang_timer = true;
}

void hang_ends(PageProcessWatch& state, PageProcessSteps& steps) {
    state.hang_timer = false;
    steps.stop_hang_timer = true;
}

}  // namespace

PageProcessSteps on_page_process_event(PageProcessWatch& state, PageProcessEvent event) {
    PageProcessSteps steps;
    switch (event) {
        case PageProcessEvent::ended:
            hang_ends(state, steps);
            state.probe_pending = false;  // the next process gets a question of its own
            state.probe_silent = false;
            state.dialog_open = false;
            break;
        case PageProcessEvent::unresponsive: hang_begins(state, steps); break;
        case PageProcessEvent::responsive: hang_ends(state, steps); break;
        case PageProcessEvent::hang_time_over:
            if (!state.hang_timer) break;
            state.hang_timer = false;
            steps.end_process = true;
            break;
        case PageProcessEvent::probe_time:
            if (!state.probe_pending) {
                state.probe_pending = true;
                steps.send_probe = true;
            } else if (!state.probe_silent) {
                state.probe_silent = true;
                hang_begins(state, steps);
            }
            break;
        case PageProcessEvent::dialog_opened:
            // A page process that waits for the player's answer is not hung, however long the
            // player leaves the dialog open.
            state.dialog_open = true;
            if (state.hang_timer) hang_ends(state, steps);
            break;
        case PageProcessEvent::dialog_closed:
            // The question asked while the dialog was open may be answered late: the next period
            // asks afresh, and a process that stays silent after the dialog is a hang like any other.
            state.dialog_open = false;
            state.probe_pending = false;
            state.probe_silent = false;
            break;
        case PageProcessEvent::probe_answered:
            state.probe_pending = false;
            if (state.probe_silent) {
                state.probe_silent = false;
                hang_ends(state, steps);
            }
            break;
    }
    return steps;
}

}  // namespace duvarel
