#pragma once
// The game view's page process: one that stops answering, whether the engine reports it or the
// window's own question goes unanswered, is ended after a bound and then recovered as after a crash.

namespace duvarel {

// A page process that has not answered the window for this long is ended, and recovered as after a
// crash. The engine reports a process as unresponsive after a few seconds; a page busy for a few
// seconds more is left alone.
inline constexpr unsigned kHungPageSeconds = 15;
// The window asks the page's process a question of its own this often; one left unanswered until the
// next is taken as the process not answering (the engine itself asks only when the player acts).
inline constexpr unsigned kPageProbeSeconds = 5;

struct PageProcessWatch {
    bool hang_timer = false;     // the page's process has stopped answering
    bool probe_pending = false;  // the window's question to the page's process awaits its answer
    bool probe_silent = false;   // ... and has outlasted a whole probe period
    bool dialog_open = false;    // the page's alert, confirm, prompt or leave question waits for the player
};

enum class PageProcessEvent {
    ended,           // the page's process ended (a crash, the memory limit, the kernel, the client)
    unresponsive,    // the engine reports the page's process as not answering
    responsive,      // ... and as answering again
    hang_time_over,  // the hang bound has passed
    probe_time,      // a probe period has passed
    probe_answered,  // the page's process answered the window's question (or can no longer)
    dialog_opened,   // the page opened a dialog: its process waits for the player, for as long as it takes
    dialog_closed,   // ... and the player has answered it
};

struct PageProcessSteps {
    bool start_hang_timer = false;
    bool stop_hang_timer = false;
    bool end_process = false;  // the page's process, which then ends as `ended`
    bool send_probe = false;   // ask the page's process a question, then probe_answered
};

PageProcessSteps on_page_process_event(PageProcessWatch& state, PageProcessEvent event);

}  // namespace duvarel
