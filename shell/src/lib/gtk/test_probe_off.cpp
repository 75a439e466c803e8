// The probe's calls in a build without the test probe: nothing is reported, nothing is read.
#include "lib/gtk/test_probe.h"

namespace duvarel {

void probe_prepare_content(WebKitUserContentManager*) {}
void probe_attach(App&) {}
void probe_ready(App&) {}
void probe_dialog(GtkWindow*) {}
void probe_update_limits(UpdaterLimits&) {}
void probe_event(const std::string&) {}

}  // namespace duvarel
