#pragma once
// The start page in front of the loading game: what each event of the two views calls for.
//
// At start the game loads in the window's view while the start page shows in a view in front of it.
// The start page gives way once it has left for the game (its logo has been on screen) or cannot go
// on, and the game's view has a page to show: loaded, or failed into the start page's error mode or a
// notice, or committed a while ago (a page that keeps loading shows what it has).

namespace duvarel {

inline constexpr unsigned kCommittedPageReadyMs = 1000;
// A start page that never leaves (its process stalled) counts as gone after this long.
inline constexpr unsigned kStartPageLongestSeconds = 5;

struct StartPageHandover {
    bool in_front = true;  // the start page's view exists
    bool start_page_left = false;
    bool game_view_ready = false;
    bool committed_timer = false;  // a committed game page is being given its while
};

enum class HandoverEvent {
    start_page_left,      // it navigated away from the local origin, failed, lost its process, or
                          // stayed its longest; sent from the start page's own signals
    start_page_returned,  // those signals have returned: its view may now be taken down
    game_page_finished,   // the game's view finished a load and shows an address
    game_page_committed,
    committed_while_over,  // a committed game page has been shown for a while
    start_page_gone,       // its view has been destroyed
};

struct HandoverSteps {
    bool check_when_idle = false;  // send start_page_returned once the current signal has returned
    bool start_committed_timer = false;
    bool stop_committed_timer = false;
    bool stop_longest_stay_timer = false;
    bool take_down_start_page = false;  // destroy its view (its process ends with it), the game gets focus
};

HandoverSteps on_handover_event(StartPageHandover& state, HandoverEvent event);

}  // namespace duvarel
