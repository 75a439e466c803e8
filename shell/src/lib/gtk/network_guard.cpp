#include "lib/gtk/network_guard.h"

#include <gio/gio.h>

#include <cstdlib>

#include "lib/core/page_requests.h"

namespace duvarel {

void prepare_network_guard(const std::string& folder) {
    const char* modules = std::getenv("GIO_EXTRA_MODULES");
    std::string extra = modules && *modules ? std::string(modules) : "";
    if (extra != folder && extra.rfind(folder + ":", 0) != 0)
        extra = folder + (extra.empty() ? "" : ":" + extra);
    // A proxy resolver the player chose for GIO is the one the guard asks in its place.
    const char* chosen = std::getenv("GIO_USE_PROXY_RESOLVER");
    if (chosen && *chosen && std::string(chosen) != kNetworkGuardName)
        g_setenv(kSystemProxyResolverVariable, chosen, TRUE);
    g_setenv("GIO_EXTRA_MODULES", extra.c_str(), TRUE);
    g_setenv("GIO_USE_PROXY_RESOLVER", kNetworkGuardName, TRUE);
}

}  // namespace duvarel
