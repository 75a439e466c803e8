#pragma once
// Test builds only: a small probe that reports page events to a test driver and evaluates its
// scripts (test_probe.cpp). Other builds link test_probe_off.cpp, where these do nothing, and the
// program has no such channel.
#include <string>

#include <webkit2/webkit2.h>

#include "lib/updater/limits.h"

namespace duvarel {

void probe_prepare_content(WebKitUserContentManager* content);
// The window and its two views (the start page's may be null); kept with the window.
void probe_attach(GtkWindow* window, WebKitWebView* game, WebKitWebView* start);
void probe_ready();
// A bound of the window's watches, or a test's shorter one from the environment variable `knob`.
unsigned probe_bound_ms(const char* knob, unsigned shipped_ms);
void probe_dialog(GtkWindow* dialog);
void probe_update_limits(UpdaterLimits& limits);
void probe_event(const std::string& event);
// The rules handed to the navigation guard (spoilt on purpose when a test asks).
GVariant* probe_guard_rules(GVariant* rules);

}  // namespace duvarel
