// The window's two small state machines: the start page's hand-over and the load watch.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "lib/core/load_watch.h"
#include "lib/core/navigation.h"
#include "lib/core/start_page_handover.h"

namespace duvarel {
namespace {

bool operator==(const HandoverSteps& a, const HandoverSteps& b) {
    return a.check_when_idle == b.check_when_idle && a.start_committed_timer == b.start_committed_timer &&
           a.stop_committed_timer == b.stop_committed_timer &&
           a.stop_longest_stay_timer == b.stop_longest_stay_timer &&
           a.take_down_start_page == b.take_down_start_page;
}

TEST(StartPageHandover, GivesWayOnlyWhenItHasLeftAndTheGameHasAPage) {
    using E = HandoverEvent;
    HandoverSteps none{};
    HandoverSteps idle_check{.check_when_idle = true};
    HandoverSteps take_down{.take_down_start_page = true};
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
        EXPECT_TRUE(on_handover_event(state, c.last) == c.steps) << c.name;
    }
}

TEST(LoadWatch, AnswerBoundAndFailures) {
    using K = LoadEventKind;
    struct Case {
        const char* name;
        std::vector<LoadEvent> before;
        LoadEvent last;
        bool start_timer, stop_timer, stop_loading;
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
    };
    for (const Case& c : cases) {
        LoadWatch state;
        for (const LoadEvent& e : c.before) on_load_event(state, e);
        LoadSteps steps = on_load_event(state, c.last);
        EXPECT_EQ(steps.start_answer_timer, c.start_timer) << c.name;
        EXPECT_EQ(steps.stop_answer_timer, c.stop_timer) << c.name;
        EXPECT_EQ(steps.stop_loading, c.stop_loading) << c.name;
        EXPECT_EQ(steps.show, c.show) << c.name;
    }
}

}  // namespace
}  // namespace duvarel
