#include "lib/gtk/proxy.h"

#include <gio/gio.h>

namespace duvarel {

Result<std::vector<std::string>> system_proxies_for(const std::string& url) {
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
    if (!proxies) {
        g_clear_error(&error);  // its text is the resolver's own, of any length
        return Error{"proxy lookup failed"};
    }
    std::vector<std::string> out;
    for (gchar** p = proxies; *p; ++p) out.emplace_back(*p);
    g_strfreev(proxies);
    return out;
}

}  // namespace duvarel
