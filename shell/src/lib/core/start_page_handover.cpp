/*
 * Keeps the state of the handover from the start page to the game and answers each event with
 * steps for the caller to carry out. The view comes down only when it exists, has been left and
 * the game's view is ready, in whichever order the last two happen.
 */
#include "lib/core/start_page_handover.h"

namespace duvarel {
namespace {

bool gives_way(const StartPageHandover& h) {
    return h.in_front && h.start_page_left && h.game_view_ready;
}

}  // namespace

HandoverSteps on_handover_event(StartPageHandover& state, HandoverEvent event) {
    HandoverSteps steps;
    switch (event) {
        case HandoverEvent::start_page_left:
            state.start_page_left = true;
            // Even with the game ready, nothing is destroyed here: the sending signal still runs
            // in that view.
            steps.check_when_idle = true;
            break;
        case HandoverEvent::start_page_returned: steps.take_down_start_page = gives_way(state); break;
        case HandoverEvent::game_page_finished:
        case HandoverEvent::committed_while_over:
            if (!state.in_front) break;
            state.committed_timer = false;
            steps.stop_committed_timer = true;
            state.game_view_ready = true;
            steps.take_down_start_page = gives_way(state);
            break;
        case HandoverEvent::game_page_committed:
            // Further commits do not restart a running timer, so they cannot postpone readiness.
            if (!state.in_front || state.committed_timer) break;
            state.committed_timer = true;
            steps.start_committed_timer = true;
            break;
        case HandoverEvent::start_page_gone:
            state.in_front = false;
            state.committed_timer = false;
            steps.stop_committed_timer = true;
            steps.stop_longest_stay_timer = true;
            break;
    }
    return steps;
}

}  // namespace duvarel
