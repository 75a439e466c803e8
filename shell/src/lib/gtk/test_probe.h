#pragma once
// Test builds only: a small probe that reports page events to a test driver and evaluates its
// scripts (test_probe.cpp). Other builds link test_probe_off.cpp, where these do nothing, and the
// program has no such channel.
#include <string>

#include "lib/gtk/app.h"
#include "lib/updater/limits.h"

namespace duvarel {

void probe_prepare_content(WebKitUserContentManager* content);
void probe_attach(App& app);
void probe_ready(App& app);
void probe_dialog(GtkWindow* dialog);
void probe_update_limits(UpdaterLimits& limits);
void probe_event(const std::string& event);

}  // namespace duvarel
