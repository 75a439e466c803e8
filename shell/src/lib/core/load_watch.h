#pragma once
// The window's top-level loads: the bound on a load that gets no answer, and what the window shows
// when a load fails, when the game's server answers with an error or nothing, and when its page's
// process ends (page_process_watch.h watches that process).
#include <ctime>
#include <string>
#include <string_view>

#include "lib/core/web_error.h"

namespace duvarel {

// A top-level load that has had no answer (no response yet) for this long is given up as a
// timeout. The engine itself never gives up on a server that accepts and stays silent.
inline constexpr unsigned kLoadAnswerTimeoutSeconds = 20;
// The longest wait a server's Retry-After may ask of the start page before its next attempt.
inline constexpr unsigned kLongestRetryAfterSeconds = 300;

// What the game keeps (its cookies) can be what makes every load fail, whatever the failure looks
// like (a 400, a connection closed, a refused handshake, a page that stops answering): once this
// many loads of the game have failed in a row while it keeps cookies, every page the window is sent
// to for a failure offers "Limpar dados do jogo" (kClearOfferQuery), until a load of the game
// succeeds.
inline constexpr unsigned kFailuresBeforeClearOffer = 3;
inline constexpr std::string_view kClearOfferQuery = "&limpar=1";

struct LoadWatch {
    bool answer_timer = false;       // the running load waits for an answer
    bool answer_timed_out = false;   // the running load was stopped for want of one
    int http_status = 0;             // the game's server answered the running load with this (0: none yet)
    unsigned retry_after = 0;        // seconds, as that answer asked
    bool empty_answer = false;       // that answer announced an empty document
    bool unknown_length = false;     // that answer announced no length
    bool measuring = false;          // the finished document's size is being read
    unsigned failures_in_a_row = 0;  // loads of the game that failed since the last that did not
    bool cookies_kept = false;       // the game keeps cookies (told by the client's cookie watch)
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
    document_measured,    // the finished document's size has been read (empty)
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
    bool measure_document = false;  // read the finished document's size, then document_measured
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
