#pragma once
// Test builds only: a small probe that reports page events to a test driver and evaluates its
// scripts. In the shipped build these are empty and the program has no such channel.
#include <string>

#include "lib/gtk/app.h"
#include "lib/updater/limits.h"

namespace duvarel {

#ifdef DUVAREL_TEST_PROBE
void probe_prepare_content(WebKitUserContentManager* content);
void probe_attach(App& app);
void probe_ready(App& app);
void probe_dialog(GtkWindow* dialog);
void probe_update_limits(UpdaterLimits& limits);
void probe_event(const std::string& event);
GVariant* probe_guard_rules(GVariant* rules);
#else
inline GVariant* probe_guard_rules(GVariant* rules) {
    return rules;
}
inline void probe_update_limits(UpdaterLimits&) {}
inline void probe_event(const std::string&) {}
inline void probe_dialog(GtkWindow*) {}
inline void probe_prepare_content(WebKitUserContentManager*) {}
inline void probe_attach(App&) {}
inline void probe_ready(App&) {}
#endif

}  // namespace duvarel
