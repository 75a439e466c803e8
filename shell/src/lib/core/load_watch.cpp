#include "lib/core/load_watch.h"

namespace duvarel {
namespace {

LoadSteps show_failure(LoadWatch& state, LoadFailureAction action) {
    LoadSteps steps;
    state.answer_timer = false;
    steps.stop_answer_timer = true;
    steps.show = load_failure_page(action);
    return steps;
}

}  // namespace

LoadSteps on_load_event(LoadWatch& state, const LoadEvent& event) {
    LoadSteps steps;
    switch (event.kind) {
        case LoadEventKind::started:
            state.answer_timed_out = false;
            state.answer_timer = true;
            steps.start_answer_timer = true;
            break;
        case LoadEventKind::committed:
            state.answer_timer = false;
            steps.stop_answer_timer = true;
            break;
        case LoadEventKind::finished:
            // A load stopped by the answer bound ends here: only now may the error page follow (issued
            // while the stopped load is still ending, in a view that has shown nothing yet, it is lost).
            if (state.answer_timed_out) {
                state.answer_timed_out = false;
                return show_failure(state, load_failure_action(kWebErrorTimeout));
            }
            state.answer_timer = false;
            steps.stop_answer_timer = true;
            break;
        case LoadEventKind::failed: return show_failure(state, load_failure_action(event.error_status));
        case LoadEventKind::certificate_refused:
            return show_failure(state, LoadFailureAction::certificate_notice);
        case LoadEventKind::answer_time_over:
            // A server that accepts and never answers would hold the window on the last page for good.
            state.answer_timer = false;
            state.answer_timed_out = true;
            steps.stop_loading = true;
            break;
        case LoadEventKind::process_ended:
            // The start page in error mode brings the game back; its ladder spaces out the attempts
            // when the process keeps dying.
            return show_failure(state, LoadFailureAction::error_page);
    }
    return steps;
}

}  // namespace duvarel
