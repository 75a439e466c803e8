#pragma once
// The window's top-level loads: the bound on a load that gets no answer, what the window shows when
// a load fails, when the game's server answers with an error or nothing, and when its page's
// process ends or stops answering.
#include <ctime>
#include <string>
#include <string_view>

#include "lib/core/web_error.h"

namespace duvarel {

// A top-level load that has had no answer (no response yet) for this long is given up as a
// timeout. The engine itself never gives up on a server that accepts and stays silent.
inline constexpr unsigned kLoadAnswerTimeoutSeconds = 20;
// A page process that has not answered the window for this long is ended, and recovered as after a
// crash. The engine reports a process as unresponsive after a few seconds; a page busy for a few
// seconds more is left alone.
inline constexpr unsigned kHungPageSeconds = 15;
// The window asks the page's process a question of its own this often; one left unanswered until the
// next is taken as the process not answering (the engine itself asks only when the player acts).
inline constexpr unsigned kPageProbeSeconds = 5;
// The longest wait a server's Retry-After may ask of the start page before its next attempt.
inline constexpr unsigned kLongestRetryAfterSeconds = 300;

struct LoadWatch {
    bool answer_timer = false;      // the running load waits for an answer
    bool answer_timed_out = false;  // the running load was stopped for want of one
    int http_status = 0;            // the game's server answered the running load with this (0: none yet)
    unsigned retry_after = 0;       // seconds, as that answer asked
    bool empty_answer = false;      // that answer announced an empty document
    bool unknown_length = false;    // that answer announced no length
    bool measuring = false;         // the finished document's size is being read
    bool hang_timer = false;        // the page's process has stopped answering
    bool probe_pending = false;     // the window's question to the page's process awaits its answer
    bool probe_silent = false;      // ... and has outlasted a whole probe period
    bool dialog_open = false;  // the page's alert, confirm, prompt or leave question waits for the player
};

enum class LoadEventKind {
    started,
    answered,  // the game's server answered a top-level load of a game page (http_status, retry_after,
               // empty, unknown_length)
    committed,
    finished,
    failed,               // with the failure's status
    certificate_refused,  // the server's certificate was not trusted
    answer_time_over,     // the answer bound has passed
    process_ended,        // the page's process ended (a crash, the memory limit, the kernel, the client)
    unresponsive,         // the engine reports the page's process as not answering
    responsive,           // ... and as answering again
    hang_time_over,       // the hang bound has passed
    document_measured,    // the finished document's size has been read (empty)
    probe_time,           // a probe period has passed
    probe_answered,       // the page's process answered the window's question (or can no longer)
    dialog_opened,  // the page opened a dialog: its process waits for the player, for as long as it takes
    dialog_closed,  // ... and the player has answered it
};

struct LoadEvent {
    LoadEventKind kind;
    int error_status = kWebErrorUnknown;  // for failed
    int http_status = 0;                  // for answered
    unsigned retry_after = 0;             // for answered: seconds
    bool empty = false;                   // for answered, document_measured: an empty document
    bool unknown_length = false;          // for answered: no length announced
};

struct LoadSteps {
    bool start_answer_timer = false;  // (re)started
    bool stop_answer_timer = false;
    bool stop_loading = false;
    bool start_hang_timer = false;
    bool stop_hang_timer = false;
    bool end_process = false;       // the page's process, which then ends as process_ended
    bool measure_document = false;  // read the finished document's size, then document_measured
    bool send_probe = false;        // ask the page's process a question, then probe_answered
    std::string show;               // the page the window is sent to; empty for none
};

LoadSteps on_load_event(LoadWatch& state, const LoadEvent& event);

// The start page in error mode for an unavailable server: its own notice, and the wait the server
// asked for (seconds, 0 for none) as the least wait before the next attempt.
std::string server_error_page_url(unsigned retry_after);

// A Retry-After header in seconds from now: delay-seconds or an HTTP date; 0 for none, anything
// unreadable or past; at most kLongestRetryAfterSeconds.
unsigned retry_after_seconds(std::string_view header, std::time_t now);

}  // namespace duvarel
