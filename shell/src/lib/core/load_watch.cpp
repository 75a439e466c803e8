#include "lib/core/load_watch.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/core/ascii.h"
#include "lib/core/navigation.h"

namespace duvarel {
namespace {

LoadSteps show(LoadWatch& state, std::string page) {
    LoadSteps steps;
    if (!page.empty()) ++state.failures_in_a_row;  // (none for a cancelled load)
    if (state.failures_in_a_row >= kFailuresBeforeClearOffer && state.cookies_kept &&
        page.find('?') != std::string::npos)
        page += kClearOfferQuery;
    state.answer_timer = false;
    steps.stop_answer_timer = true;
    steps.show = std::move(page);
    return steps;
}

LoadSteps show_failure(LoadWatch& state, LoadFailureAction action) {
    return show(state, std::string(load_failure_page(action)));
}

// What a finished load of a game page answered with calls for.
LoadSteps finished(LoadWatch& state) {
    int status = state.http_status;
    state.http_status = 0;
    if (status >= 500) return show(state, server_error_page_url(state.retry_after));
    if (state.empty_answer) return show(state, server_error_page_url(0));
    if (status >= 400) return show_failure(state, LoadFailureAction::failure_notice);
    state.answer_timer = false;
    LoadSteps steps;
    steps.stop_answer_timer = true;
    if (status > 0 && !state.unknown_length) state.failures_in_a_row = 0;  // the game is back
    // an answer sent without a length (in chunks, or ended by closing) may have been empty too
    if (state.unknown_length && status > 0 && status < 300) {
        state.measuring = true;
        steps.measure_document = true;
    }
    state.unknown_length = false;
    return steps;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one date form a server sends.
bool parse_http_date(std::string_view s, std::time_t& out) {
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT" || s[7] != ' ' || s[11] != ' ' ||
        s[16] != ' ' || s[19] != ':' || s[22] != ':') {
        return false;
    }
    auto number = [&](std::size_t at, std::size_t n, int& v) {
        std::string_view d = s.substr(at, n);
        if (!all_digits(d)) return false;
        v = 0;
        for (char c : d) v = v * 10 + (c - '0');
        return true;
    };
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    auto month = std::find(kMonths.begin(), kMonths.end(), s.substr(8, 3));
    if (month == kMonths.end() || !number(5, 2, day) || !number(12, 4, year) || !number(17, 2, hour) ||
        !number(20, 2, minute) || !number(23, 2, second) || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    // days since 1970-01-01 (civil calendar)
    int m = static_cast<int>(month - kMonths.begin()) + 1;
    int y = year - (m <= 2 ? 1 : 0);
    int era = y / 400;
    int yoe = y - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    out = static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
    return true;
}

}  // namespace

LoadSteps on_load_event(LoadWatch& state, const LoadEvent& event) {
    LoadSteps steps;
    switch (event.kind) {
        case LoadEventKind::started:
            state.answer_timed_out = false;
            state.http_status = 0;
            state.retry_after = 0;
            state.empty_answer = false;
            state.unknown_length = false;
            state.measuring = false;
            state.answer_timer = true;
            steps.start_answer_timer = true;
            break;
        case LoadEventKind::answered:
            state.http_status = event.http_status;
            state.retry_after = event.retry_after;  // bounded where the page's address is made
            state.empty_answer = event.empty && event.http_status < 300;
            state.unknown_length = event.unknown_length;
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
            return finished(state);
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
            // when the process keeps dying (or hanging).
            return show_failure(state, LoadFailureAction::error_page);
        case LoadEventKind::document_measured:
            if (!state.measuring) break;  // a newer load has started since
            state.measuring = false;
            if (event.empty) return show(state, server_error_page_url(0));
            state.failures_in_a_row = 0;
            break;
    }
    return steps;
}

std::string server_error_page_url(unsigned retry_after) {
    std::string url = std::string(kErrorPageUrl) + "&causa=servidor";
    retry_after = std::min(retry_after, kLongestRetryAfterSeconds);
    if (retry_after) url += "&espera=" + std::to_string(retry_after);
    return url;
}

unsigned retry_after_seconds(std::string_view header, std::time_t now) {
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
    if (all_digits(header)) {
        std::uint64_t seconds = parse_decimal(header).value_or(kLongestRetryAfterSeconds);  // or too large
        return static_cast<unsigned>(std::min<std::uint64_t>(seconds, kLongestRetryAfterSeconds));
    }
    std::time_t when = 0;
    if (!parse_http_date(header, when) || when <= now) return 0;
    return static_cast<unsigned>(std::min<std::time_t>(when - now, kLongestRetryAfterSeconds));
}

}  // namespace duvarel
