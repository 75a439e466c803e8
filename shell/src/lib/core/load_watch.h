#pragma once
// The window's top-level loads: the bound on a load that gets no answer, and what the window shows
// when a load fails or its page's process ends.
#include <string_view>

#include "lib/core/web_error.h"

namespace duvarel {

// A top-level load that has had no answer (no response yet) for this long is given up as a
// timeout. The engine itself never gives up on a server that accepts and stays silent.
inline constexpr unsigned kLoadAnswerTimeoutSeconds = 20;

struct LoadWatch {
    bool answer_timer = false;      // the running load waits for an answer
    bool answer_timed_out = false;  // the running load was stopped for want of one
};

enum class LoadEventKind {
    started,
    committed,
    finished,
    failed,               // with the failure's status
    certificate_refused,  // the server's certificate was not trusted
    answer_time_over,     // the answer bound has passed
    process_ended,        // the page's process ended (a crash, the memory limit, the kernel)
};

struct LoadEvent {
    LoadEventKind kind;
    int error_status = kWebErrorUnknown;  // for failed
};

struct LoadSteps {
    bool start_answer_timer = false;  // (re)started
    bool stop_answer_timer = false;
    bool stop_loading = false;
    std::string_view show;  // the page the window is sent to; empty for none
};

LoadSteps on_load_event(LoadWatch& state, const LoadEvent& event);

}  // namespace duvarel
