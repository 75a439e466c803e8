#pragma once
// One-shot timers, each kept in the record of the concern it serves, and gone with it.
#include <glib.h>

namespace duvarel {

struct Timer {
    guint id = 0;  // the pending source; 0 for none
    Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() {
        if (id) g_source_remove(id);
    }
};

inline void remove_source(Timer& timer) {
    if (timer.id) g_source_remove(timer.id);
    timer.id = 0;
}

// (Re)starts the timer in the field; the field is cleared when it fires. Zero milliseconds: once the
// main loop is idle.
template <class Record, Timer Record::*timer, void (*fire)(Record&)>
void start_timer(Record& record, guint milliseconds) {
    remove_source(record.*timer);
    GSourceFunc run = [](gpointer p) -> gboolean {
        Record& r = *static_cast<Record*>(p);
        (r.*timer).id = 0;
        fire(r);
        return G_SOURCE_REMOVE;
    };
    (record.*timer).id = milliseconds ? g_timeout_add(milliseconds, run, &record) : g_idle_add(run, &record);
}

}  // namespace duvarel
