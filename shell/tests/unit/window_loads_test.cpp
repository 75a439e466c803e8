// The window's small state machines: the start page's hand-over, the load watch and the page
// process's watch.
#include <gtest/gtest.h>

#include <ctime>
#include <string_view>
#include <vector>

#include "lib/core/load_watch.h"
#include "lib/core/navigation.h"
#include "lib/core/page_process_watch.h"
#include "lib/core/start_page_handover.h"

namespace duvarel {
namespace {

// Compares the step flags one by one. A flag missing here could differ without a case failing, so
// a new one has to be added.
bool operator==(const HandoverSteps& a, const HandoverSteps& b) {
    return a.check_when_idle == b.check_when_idle && a.start_committed_timer == b.start_committed_timer &&
           a.stop_committed_timer == b.stop_committed_timer &&
           a.stop_longest_stay_timer == b.stop_longest_stay_timer &&
           a.take_down_start_page == b.take_down_start_page;
}

// The start page is taken down once two things have come together, in either order: it has left,
// and the game's page has finished or has been committed for its while. If it left first,
// game_page_finished takes it down at once; if the game finished first, that happens at
// start_page_returned. After start_page_gone, later events call for nothing.
TEST(StartPageHandover, GivesWayOnlyWhenItHasLeftAndTheGameHasAPage) {
    using E = HandoverEvent;
    HandoverSteps none{};
    HandoverSteps idle_check{.check_when_idle = true};
    HandoverSteps take_down{.take_down_start_page = true};
    // The timer's stop is called for even when no commit came before, as in the case where the
    // game loads after the page left. Carrying it out must therefore do no harm when no timer
    // runs.
    HandoverSteps ready_and_down{.stop_committed_timer = true, .take_down_start_page = true};
    HandoverSteps ready{.stop_committed_timer = true};
    HandoverSteps start_timer{.start_committed_timer = true};
    struct Case {
        const char* name;
        std::vector<E> before;
        E last;
        HandoverSteps steps;  // what the last event calls for
    } cases[] = {
        {"left: checked once its signal has returned", {}, E::start_page_left, idle_check},
        {"left, game not ready", {E::start_page_left}, E::start_page_returned, none},
        {"left, game loaded", {E::game_page_finished, E::start_page_left}, E::start_page_returned, take_down},
        {"game loads after it left: at once", {E::start_page_left}, E::game_page_finished, ready_and_down},
        {"game loaded, still in front", {}, E::game_page_finished, ready},
        {"committed: its while begins", {}, E::game_page_committed, start_timer},
        {"committed twice: one while", {E::game_page_committed}, E::game_page_committed, none},
        {"committed a while ago",
         {E::start_page_left, E::game_page_committed},
         E::committed_while_over,
         ready_and_down},
        {"committed only: not yet",
         {E::start_page_left, E::game_page_committed},
         E::start_page_returned,
         none},
        {"gone: its timers end",
         {E::game_page_committed},
         E::start_page_gone,
         {.stop_committed_timer = true, .stop_longest_stay_timer = true}},
        {"gone: the game's later loads do nothing", {E::start_page_gone}, E::game_page_finished, none},
        {"gone: a late idle check does nothing",
         {E::start_page_left, E::game_page_finished, E::start_page_gone},
         E::start_page_returned,
         none},
        {"gone: later commits start no timer", {E::start_page_gone}, E::game_page_committed, none},
    };
    for (const Case& c : cases) {
        StartPageHandover state;
        for (E e : c.before) on_handover_event(state, e);
        // The comparison is written out because the operator sits in an unnamed namespace, where
        // argument-dependent lookup from inside EXPECT_EQ would not find it.
        EXPECT_TRUE(on_handover_event(state, c.last) == c.steps) << c.name;
    }
}

// What the load watch calls for at the last event, after the others.
LoadSteps after(const std::vector<LoadEvent>& before, const LoadEvent& last) {
    // A new watch for each call keeps the cases apart. The steps of the earlier events are
    // dropped, so a case that wants to check them has to name that event as its last.
    LoadWatch state;
    for (const LoadEvent& e : before) on_load_event(state, e);
    return on_load_event(state, last);
}

PageProcessSteps after(const std::vector<PageProcessEvent>& before, PageProcessEvent last) {
    PageProcessWatch state;
    for (PageProcessEvent e : before) on_page_process_event(state, e);
    return on_page_process_event(state, last);
}

// The shipped bounds: test builds shorten them (through the test probe), so no other test sees them.
TEST(LoadWatch, ShippedBounds) {
    EXPECT_EQ(kLoadAnswerTimeoutSeconds, 20u);
    EXPECT_EQ(kHungPageSeconds, 15u);
    EXPECT_EQ(kPageProbeSeconds, 5u);
}

// When the time for an answer runs out, only the loading is stopped; the error page waits for the
// finished event, and a started event in between clears the timeout. A server's bad answer is
// handled likewise: noted when it comes, shown at finished, forgotten by the next load.
TEST(LoadWatch, AnswerBoundAndFailures) {
    using K = LoadEventKind;
    struct Case {
        const char* name;
        std::vector<LoadEvent> before;
        // After the kind come, by position, an error code, the HTTP status, the Retry-After
        // seconds, whether the answer is empty and whether it lacks a length. So {K::answered, 0,
        // 503, 120} is a 503 that asks for 120 seconds.
        LoadEvent last;
        bool start_timer, stop_timer, stop_loading;
        // An empty text leaves the window where it is. 500, 502, 503 and an empty 200 lead to the
        // error page with the server as cause, 404 and 499 to the failure notice. A wait of 120
        // seconds is passed on unchanged, 100000 is cut to 300.
        std::string_view show;
    } cases[] = {
        {"a load starts: the bound runs", {}, {K::started}, true, false, false, ""},
        {"an answer came", {{K::started}}, {K::committed}, false, true, false, ""},
        {"finished as usual", {{K::started}, {K::committed}}, {K::finished}, false, true, false, ""},
        {"no answer: the load is stopped", {{K::started}}, {K::answer_time_over}, false, false, true, ""},
        {"then, once it has ended, the error page",
         {{K::started}, {K::answer_time_over}},
         {K::finished},
         false,
         true,
         false,
         kErrorPageUrl},
        {"a new load clears the timeout",
         {{K::started}, {K::answer_time_over}, {K::started}},
         {K::finished},
         false,
         true,
         false,
         ""},
        {"no connection",
         {{K::started}},
         {K::failed, kWebErrorCannotConnect},
         false,
         true,
         false,
         kErrorPageUrl},
        {"cancelled: stays", {{K::started}}, {K::failed, kWebErrorOperationCanceled}, false, true, false, ""},
        {"certificate", {{K::started}}, {K::certificate_refused}, false, true, false, kCertificateNoticeUrl},
        {"other failure",
         {{K::started}},
         {K::failed, kWebErrorRedirectFailed},
         false,
         true,
         false,
         kFailureNoticeUrl},
        {"process ended", {}, {K::process_ended}, false, true, false, kErrorPageUrl},
        // the game's server answered with an error or nothing: the ladder, with its own notice
        {"500: the first server error",
         {{K::started}, {K::answered, 0, 500}},
         {K::finished},
         false,
         true,
         false,
         "duvarel://localhost/index.html?erro=1&causa=servidor"},
        {"499: not a server error",
         {{K::started}, {K::answered, 0, 499}},
         {K::finished},
         false,
         true,
         false,
         kFailureNoticeUrl},
        {"502",
         {{K::started}, {K::answered, 0, 502}},
         {K::finished},
         false,
         true,
         false,
         "duvarel://localhost/index.html?erro=1&causa=servidor"},
        {"503 with Retry-After",
         {{K::started}, {K::answered, 0, 503, 120}},
         {K::finished},
         false,
         true,
         false,
         "duvarel://localhost/index.html?erro=1&causa=servidor&espera=120"},
        {"Retry-After bounded",
         {{K::started}, {K::answered, 0, 503, 100000}},
         {K::finished},
         false,
         true,
         false,
         "duvarel://localhost/index.html?erro=1&causa=servidor&espera=300"},
        {"empty 200",
         {{K::started}, {K::answered, 0, 200, 0, true}},
         {K::finished},
         false,
         true,
         false,
         "duvarel://localhost/index.html?erro=1&causa=servidor"},
        {"404: the notice",
         {{K::started}, {K::answered, 0, 404}},
         {K::finished},
         false,
         true,
         false,
         kFailureNoticeUrl},
        {"200 with a body", {{K::started}, {K::answered, 0, 200}}, {K::finished}, false, true, false, ""},
        {"an empty redirect answer does not count",
         {{K::started}, {K::answered, 0, 302, 0, true}},
         {K::finished},
         false,
         true,
         false,
         ""},
        {"an error answer is forgotten by the next load",
         {{K::started}, {K::answered, 0, 502}, {K::started}},
         {K::finished},
         false,
         true,
         false,
         ""},
    };
    for (const Case& c : cases) {
        LoadSteps steps = after(c.before, c.last);
        EXPECT_EQ(steps.start_answer_timer, c.start_timer) << c.name;
        // The stop is expected at finished even when committed has already called for it, so
        // stopping twice must do no harm.
        EXPECT_EQ(steps.stop_answer_timer, c.stop_timer) << c.name;
        EXPECT_EQ(steps.stop_loading, c.stop_loading) << c.name;
        EXPECT_EQ(steps.show, c.show) << c.name;
    }
}

// A page process that stops answering is ended after the hang bound; one that answers again in
// time is left alone.
TEST(PageProcessWatch, HungPageProcess) {
    using E = PageProcessEvent;
    struct Case {
        const char* name;
        std::vector<E> before;
        E last;
        bool start_hang_timer, stop_hang_timer, end_process;
    } cases[] = {
        {"stops answering: the bound runs", {}, E::unresponsive, true, false, false},
        {"reported twice: one bound", {E::unresponsive}, E::unresponsive, false, false, false},
        {"answers again", {E::unresponsive}, E::responsive, false, true, false},
        {"the bound passes: ended", {E::unresponsive}, E::hang_time_over, false, false, true},
        {"answered in time: a late bound does nothing",
         {E::unresponsive, E::responsive},
         E::hang_time_over,
         false,
         false,
         false},
        {"ended: its bound stops", {E::unresponsive, E::hang_time_over}, E::ended, false, true, false},
        {"a process ended with a dialog open: the next one that stops answering is hung",
         {E::dialog_opened, E::ended},
         E::unresponsive,
         true,
         false,
         false},
        {"a new process stops answering: a bound of its own",
         {E::unresponsive, E::ended},
         E::unresponsive,
         true,
         false,
         false},
    };
    for (const Case& c : cases) {
        PageProcessSteps steps = after(c.before, c.last);
        EXPECT_EQ(steps.start_hang_timer, c.start_hang_timer) << c.name;
        EXPECT_EQ(steps.stop_hang_timer, c.stop_hang_timer) << c.name;
        EXPECT_EQ(steps.end_process, c.end_process) << c.name;
    }
    // the window recovers from the ended process as after a crash
    LoadWatch loads;
    on_load_event(loads, {LoadEventKind::started});
    LoadSteps steps = on_load_event(loads, {LoadEventKind::process_ended});
    EXPECT_EQ(steps.show, kErrorPageUrl);
    EXPECT_TRUE(steps.stop_answer_timer);
}

// An answer without a length is measured once it has finished: empty, it is an outage like an
// announced empty one.
// "Limpar dados do jogo" is offered once the game has failed again and again while it keeps
// cookies, whatever each failure looked like; a load of the game that works ends it.
TEST(LoadWatch, RepeatedFailuresWithCookiesOfferTheWayOut) {
    using K = LoadEventKind;
    const std::vector<LoadEvent> refused = {{K::started}, {K::failed, kWebErrorConnectionAborted}};
    const std::vector<LoadEvent> cut = {{K::started}, {K::certificate_refused}};
    const std::vector<LoadEvent> bad_request = {{K::started}, {K::answered, 0, 431}, {K::finished}};
    const std::vector<LoadEvent> ended = {{K::started}, {K::process_ended}};
    const std::vector<LoadEvent> unavailable = {{K::started}, {K::answered, 0, 503}, {K::finished}};
    const std::vector<LoadEvent> works = {{K::started}, {K::answered, 0, 200}, {K::committed}, {K::finished}};
    const std::vector<LoadEvent> cancelled = {{K::started}, {K::failed, kWebErrorOperationCanceled}};
    const std::string clear(kClearOfferQuery);
    struct Case {
        const char* name;
        bool cookies;
        std::vector<std::vector<LoadEvent>> loads;
        std::string shown;  // by the last load
    } cases[] = {
        {"the third failure in a row", true, {refused, refused, refused}, std::string(kErrorPageUrl) + clear},
        {"whatever they look like",
         true,
         {ended, bad_request, cut},
         std::string(kCertificateNoticeUrl) + clear},
        {"a server error too", true, {refused, cut, unavailable}, server_error_page_url(0) + clear},
        {"the second is not yet", true, {refused, refused}, std::string(kErrorPageUrl)},
        {"no cookies: nothing to clear",
         false,
         {refused, refused, refused, refused},
         std::string(kErrorPageUrl)},
        {"a load that works starts over",
         true,
         {refused, refused, works, refused},
         std::string(kErrorPageUrl)},
        {"cancelled loads are no failures",
         true,
         {refused, cancelled, refused, cancelled, cut},
         std::string(kCertificateNoticeUrl) + clear},
        {"cancelled: nothing shown", true, {refused, refused, refused, cancelled}, ""},
    };
    for (const Case& c : cases) {
        LoadWatch state;
        state.cookies_kept = c.cookies;
        std::string shown;
        for (const auto& load : c.loads) {
            for (const LoadEvent& e : load) {
                LoadSteps steps = on_load_event(state, e);
                if (&e == &load.back()) shown = steps.show;
            }
        }
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

// An answer without a length is measured once it has finished: empty, it is an outage like an
// announced empty one.
TEST(LoadWatch, AnswerWithoutALength) {
    using K = LoadEventKind;
    // The last field marks the answer as having no length; the one before it stays false because
    // nothing is known yet about its being empty.
    const LoadEvent chunked_200{K::answered, 0, 200, 0, false, true};
    struct Case {
        const char* name;
        std::vector<LoadEvent> before;
        // In document_measured the fifth field says whether the document was empty. The result
        // counts only while its measurement is awaited: a started event or an earlier result ends
        // that, so a late empty result cannot replace the page of a newer load.
        LoadEvent last;
        // Called for at finished after a 200 without a length; nothing is shown until
        // document_measured brings the verdict. A 503 needs no measuring, since its status already
        // decides.
        bool measure;
        std::string_view show;
    } cases[] = {
        {"finished: measured", {{K::started}, chunked_200}, {K::finished}, true, ""},
        {"with a length: not measured", {{K::started}, {K::answered, 0, 200}}, {K::finished}, false, ""},
        {"an error answer needs no measure",
         {{K::started}, {K::answered, 0, 503, 0, false, true}},
         {K::finished},
         false,
         "duvarel://localhost/index.html?erro=1&causa=servidor"},
        {"empty: the ladder",
         {{K::started}, chunked_200, {K::finished}},
         {K::document_measured, 0, 0, 0, true},
         false,
         "duvarel://localhost/index.html?erro=1&causa=servidor"},
        {"with content: stays",
         {{K::started}, chunked_200, {K::finished}},
         {K::document_measured},
         false,
         ""},
        {"a newer load started meanwhile: its measure is not this one",
         {{K::started}, chunked_200, {K::finished}, {K::started}},
         {K::document_measured, 0, 0, 0, true},
         false,
         ""},
        {"measured once only",
         {{K::started}, chunked_200, {K::finished}, {K::document_measured}},
         {K::document_measured, 0, 0, 0, true},
         false,
         ""},
    };
    for (const Case& c : cases) {
        LoadSteps steps = after(c.before, c.last);
        EXPECT_EQ(steps.measure_document, c.measure) << c.name;
        EXPECT_EQ(steps.show, c.show) << c.name;
    }
}

// The window's own question to the page's process: one left unanswered for a whole period counts
// as the process not answering, whatever the engine reports.
TEST(PageProcessWatch, ProbeOfThePageProcess) {
    using K = PageProcessEvent;
    // Each probe_time both asks and judges. The first sends the question, the next one without an
    // answer in between starts the hang bound instead of asking again, and a third does nothing
    // because the bound already runs. The engine's unresponsive report uses the same bound, so
    // whichever comes first starts it and the other adds nothing.
    struct Case {
        const char* name;
        // An open dialog puts the watch on hold: neither silence nor the engine's report starts a
        // bound, and one under way is stopped. Closing the dialog drops the question left open, so
        // the next probe_time asks again and only the one after it can start the bound.
        std::vector<K> before;
        K last;
        bool send_probe, start_hang_timer, stop_hang_timer, end_process;
    } cases[] = {
        {"a period: the question", {}, K::probe_time, true, false, false, false},
        {"answered: the next period asks again",
         {K::probe_time, K::probe_answered},
         K::probe_time,
         true,
         false,
         false,
         false},
        {"unanswered for a period: the bound runs",
         {K::probe_time},
         K::probe_time,
         false,
         true,
         false,
         false},
        {"still unanswered: one bound",
         {K::probe_time, K::probe_time},
         K::probe_time,
         false,
         false,
         false,
         false},
        {"the engine saw it first: one bound",
         {K::unresponsive, K::probe_time},
         K::probe_time,
         false,
         false,
         false,
         false},
        {"answered late: the bound stops",
         {K::probe_time, K::probe_time},
         K::probe_answered,
         false,
         false,
         true,
         false},
        {"the bound passes: ended",
         {K::probe_time, K::probe_time},
         K::hang_time_over,
         false,
         false,
         false,
         true},
        {"the new process is asked afresh",
         {K::probe_time, K::probe_time, K::hang_time_over, K::ended},
         K::probe_time,
         true,
         false,
         false,
         false},  // the page's alert or confirm: its process waits for the player, for as long as it is open
        {"a dialog open: silence runs no bound",
         {K::probe_time, K::dialog_opened},
         K::probe_time,
         false,
         false,
         false,
         false},
        {"a dialog open: the engine's report runs no bound",
         {K::dialog_opened},
         K::unresponsive,
         false,
         false,
         false,
         false},
        {"a dialog opens while the bound runs: it stops",
         {K::probe_time, K::probe_time},
         K::dialog_opened,
         false,
         false,
         true,
         false},
        {"the dialog answered: asked afresh",
         {K::probe_time, K::dialog_opened, K::probe_time, K::dialog_closed},
         K::probe_time,
         true,
         false,
         false,
         false},
        {"silent after the dialog: the bound runs",
         {K::probe_time, K::dialog_opened, K::dialog_closed, K::probe_time},
         K::probe_time,
         false,
         true,
         false,
         false},
    };
    for (const Case& c : cases) {
        PageProcessSteps steps = after(c.before, c.last);
        EXPECT_EQ(steps.send_probe, c.send_probe) << c.name;
        EXPECT_EQ(steps.start_hang_timer, c.start_hang_timer) << c.name;
        EXPECT_EQ(steps.stop_hang_timer, c.stop_hang_timer) << c.name;
        EXPECT_EQ(steps.end_process, c.end_process) << c.name;
    }
}

// The result lies between 0 and 300 seconds. Digits are taken as seconds, a date as its distance
// from now: 08:50:37 is 60 seconds after 08:49:37, and an hour ahead is cut to 300. A past date
// gives 0, and so does text in neither form, such as a fraction, a minus sign, day 32 or a zone
// other than GMT.
TEST(LoadWatch, RetryAfter) {
    const std::time_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        // The header of twenty nines is too large for 64 bits and must still end at the bound of
        // 300, not wrap to some other number.
        const char* header;
        unsigned seconds;
    } cases[] = {
        {"120", 120},
        {" 7 ", 7},
        {"0", 0},
        {"300", 300},
        {"301", 300},
        {"99999999999999999999", 300},
        {"Sun, 06 Nov 1994 08:50:37 GMT", 60},
        {"Sun, 06 Nov 1994 09:49:37 GMT", 300},  // bounded
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0},    // now
        {"Sat, 05 Nov 1994 08:49:37 GMT", 0},    // past
        {"Thu, 01 Mar 2096 00:00:00 GMT", 300},  // after a leap day
        {"-5", 0},
        {"1.5", 0},
        {"", 0},
        {"soon", 0},
        {"Sun, 06 Nov 1994 08:50:37 UTC", 0},
        {"Sun, 32 Nov 1994 08:50:37 GMT", 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0},  // obsolete form: not sent by servers
    };
    for (const Case& c : cases) EXPECT_EQ(retry_after_seconds(c.header, now), c.seconds) << c.header;
    // the date arithmetic, checked where a month and a leap year turn
    EXPECT_EQ(retry_after_seconds("Thu, 29 Feb 2024 23:59:00 GMT", 1709251140 - 60), 60u);
    // 1709251200 is midnight at the start of 1 March 2024, so the date lies 60 seconds ahead. If
    // 29 February were left out of the count, it would fall a day into the past and give 0.
    EXPECT_EQ(retry_after_seconds("Fri, 01 Mar 2024 00:01:00 GMT", 1709251200), 60u);
}

}  // namespace
}  // namespace duvarel
