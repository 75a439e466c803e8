#include "lib/gtk/network_guard.h"

#include <gio/gio.h>
#include <gmodule.h>

#include <cstdlib>

#include "lib/core/page_requests.h"

namespace duvarel {

std::optional<std::string> network_guard_problem(const std::string& folder) {
    std::string path = folder + "/" + DUVAREL_NETWORK_GUARD_MODULE;
    GModule* module =
        g_module_open(path.c_str(), static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module) return "the network guard cannot be loaded: " + std::string(g_module_error());
    gpointer entry = nullptr;
    bool guard = g_module_symbol(module, "g_io_module_load", &entry);
    g_module_close(module);
    if (!guard) return "the network guard cannot be loaded: " + path + " is no network guard";
    return std::nullopt;
}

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
