// The probe's calls in a build without the test probe: nothing is reported, nothing is read.
#include "lib/gtk/test_probe.h"

namespace duvarel {

void probe_prepare_content(WebKitUserContentManager*) {}
void probe_attach(GtkWindow*, WebKitWebView*, WebKitWebView*) {}
void probe_ready() {}
unsigned probe_bound_ms(const char*, unsigned shipped_ms) {
    return shipped_ms;
}
void probe_dialog(GtkWindow*) {}
void probe_update_limits(UpdaterLimits&) {}
void probe_event(const std::string&) {}
GVariant* probe_guard_rules(GVariant* rules) {
    return rules;
}

}  // namespace duvarel
