// Loaded by GIO into the engine's network process (the client points GIO's module path here before
// anything starts): no connection the engine makes reaches the player's own machine or network,
// whatever asked for it (a page, a worker, a service worker, a WebSocket, a connection opened ahead
// of time). The engine has no hook for those in the page's process; every one of them, though, asks
// GIO where to connect, and GIO asks this module twice:
// - the proxy resolver: an address whose text is a local one (and is none of the game's hosts) gets
//   no way there at all; other addresses get the way the system would give them (its proxies);
// - the name resolver: local addresses are dropped from a name's answer (a name the machine's own
//   files or resolvers answer with 127.0.0.1 or 10.1.2.3 then resolves to nothing), so the engine
//   connects to what was checked, never to a second answer.
// The game's own hosts pass untouched (a test build's game may live on the loopback).
#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/embedded_config.h"
#include "lib/core/ascii.h"
#include "lib/core/page_requests.h"

namespace duvarel {
namespace {

bool guarding = false;  // in the engine's network process: elsewhere only the system's proxies are asked
std::vector<std::string> game_hosts;
GResolver* system_names = nullptr;  // the resolver GIO had before

// The system's proxies may well be on the player's network: their names resolve as they are.
std::mutex proxy_hosts_lock;
std::set<std::string> proxy_hosts;

void remember_proxies(gchar** answer) {
    for (gchar** p = answer; answer && *p; ++p) {
        gchar* host = nullptr;
        if (g_uri_split_network(*p, G_URI_FLAGS_NON_DNS, nullptr, &host, nullptr, nullptr) && host) {
            std::lock_guard<std::mutex> hold(proxy_hosts_lock);
            proxy_hosts.insert(ascii_lower(host));
        }
        g_free(host);
    }
}

bool is_proxy_host(const gchar* name) {
    std::lock_guard<std::mutex> hold(proxy_hosts_lock);
    return proxy_hosts.contains(ascii_lower(name));
}

// ---- the proxy resolver ----------------------------------------------------------------------

struct ProxyGuard {
    GObject parent;
};
struct ProxyGuardClass {
    GObjectClass parent;
};
GType proxy_guard_type = 0;

// The resolver GIO would use here without this module: the one the player named for GIO (if it
// can serve), else the best one that can.
GProxyResolver* make_system_proxies() {
    const char* named = std::getenv(kSystemProxyResolverVariable);
    GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
    for (bool only_named : {named && *named, false}) {
        for (GList* l = g_io_extension_point_get_extensions(point); l; l = l->next) {
            auto* extension = static_cast<GIOExtension*>(l->data);
            std::string name = g_io_extension_get_name(extension);
            if (name == kNetworkGuardName || (only_named && name != named)) continue;
            auto* resolver = G_PROXY_RESOLVER(g_object_new(g_io_extension_get_type(extension), nullptr));
            if (g_proxy_resolver_is_supported(resolver)) return resolver;
            g_object_unref(resolver);
        }
    }
    return nullptr;
}

GProxyResolver* proxies() {
    static GProxyResolver* resolver = make_system_proxies();
    return resolver;
}

bool refused_uri(const char* uri) {
    gchar* host = nullptr;
    if (!guarding) return false;
    bool refused = g_uri_split_network(uri, G_URI_FLAGS_NON_DNS, nullptr, &host, nullptr, nullptr) && host &&
                   reaches_player_network_host(host, game_hosts);
    g_free(host);
    return refused;
}

GError* refusal(const char* uri) {
    return g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s is on the player's own network", uri);
}

gchar** direct() {
    gchar** out = g_new0(gchar*, 2);
    out[0] = g_strdup("direct://");
    return out;
}

gchar** proxy_lookup(GProxyResolver*, const gchar* uri, GCancellable* cancellable, GError** error) {
    if (refused_uri(uri)) {
        g_propagate_error(error, refusal(uri));
        return nullptr;
    }
    if (!proxies()) return direct();
    gchar** answer = g_proxy_resolver_lookup(proxies(), uri, cancellable, error);
    remember_proxies(answer);
    return answer;
}

void proxy_lookup_async(GProxyResolver* self, const gchar* uri, GCancellable* cancellable,
                        GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(self, cancellable, callback, data);
    if (refused_uri(uri)) {
        g_task_return_error(task, refusal(uri));
    } else if (!proxies()) {
        g_task_return_pointer(task, direct(), reinterpret_cast<GDestroyNotify>(g_strfreev));
    } else {
        g_proxy_resolver_lookup_async(
            proxies(), uri, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer pending) {
                GTask* waiting = G_TASK(pending);
                GError* error = nullptr;
                gchar** answer = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &error);
                if (answer) {
                    remember_proxies(answer);
                    g_task_return_pointer(waiting, answer, reinterpret_cast<GDestroyNotify>(g_strfreev));
                } else {
                    g_task_return_error(waiting, error);
                }
                g_object_unref(waiting);
            },
            task);
        return;
    }
    g_object_unref(task);
}

gchar** proxy_lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error) {
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

gboolean proxy_is_supported(GProxyResolver*) {
    return TRUE;
}

void proxy_guard_interface_init(gpointer iface, gpointer) {
    auto* proxy = static_cast<GProxyResolverInterface*>(iface);
    proxy->is_supported = proxy_is_supported;
    proxy->lookup = proxy_lookup;
    proxy->lookup_async = proxy_lookup_async;
    proxy->lookup_finish = proxy_lookup_finish;
}

// ---- the name resolver -----------------------------------------------------------------------

struct NameGuard {
    GResolver parent;
};
struct NameGuardClass {
    GResolverClass parent;
};
GType name_guard_type = 0;

// The answer without the addresses a connection may not go to; nothing left is no answer.
GList* checked(const gchar* name, GList* addresses, GError** error) {
    if (is_proxy_host(name)) return addresses;
    GList* kept = nullptr;
    for (GList* l = addresses; l; l = l->next) {
        gchar* text = g_inet_address_to_string(G_INET_ADDRESS(l->data));
        if (may_connect_to_answer(name, text, game_hosts)) {
            kept = g_list_prepend(kept, l->data);
        } else {
            g_object_unref(l->data);
        }
        g_free(text);
    }
    g_list_free(addresses);
    if (!kept) {
        g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "%s is on the player's own network",
                    name);
    }
    return g_list_reverse(kept);
}

GList* lookup_with_flags(GResolver*, const gchar* name, GResolverNameLookupFlags flags,
                         GCancellable* cancellable, GError** error) {
    GError* failed = nullptr;
    GList* answer = g_resolver_lookup_by_name_with_flags(system_names, name, flags, cancellable, &failed);
    if (!answer) {
        g_propagate_error(error, failed);
        return nullptr;
    }
    return checked(name, answer, error);
}

GList* lookup(GResolver* self, const gchar* name, GCancellable* cancellable, GError** error) {
    return lookup_with_flags(self, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable, error);
}

void lookup_with_flags_async(GResolver* self, const gchar* name, GResolverNameLookupFlags flags,
                             GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(self, cancellable, callback, data);
    g_task_set_task_data(task, g_strdup(name), g_free);
    g_resolver_lookup_by_name_with_flags_async(
        system_names, name, flags, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer pending) {
            GTask* waiting = G_TASK(pending);
            GError* error = nullptr;
            GList* answer = g_resolver_lookup_by_name_with_flags_finish(G_RESOLVER(source), result, &error);
            if (answer)
                answer = checked(static_cast<const gchar*>(g_task_get_task_data(waiting)), answer, &error);
            if (answer) {
                g_task_return_pointer(waiting, answer,
                                      reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
            } else {
                g_task_return_error(waiting, error);
            }
            g_object_unref(waiting);
        },
        task);
}

void lookup_async(GResolver* self, const gchar* name, GCancellable* cancellable, GAsyncReadyCallback callback,
                  gpointer data) {
    lookup_with_flags_async(self, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, cancellable, callback, data);
}

GList* lookup_finish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

// Reverse lookups, services and records go to the resolver as they are: no connection follows
// from them without a name lookup, which is checked.
gchar* by_address(GResolver*, GInetAddress* address, GCancellable* cancellable, GError** error) {
    return g_resolver_lookup_by_address(system_names, address, cancellable, error);
}

// The inner result, for the finish function to read.
void forward_task(GObject*, GAsyncResult* result, gpointer task) {
    g_task_return_pointer(G_TASK(task), g_object_ref(result), g_object_unref);
    g_object_unref(task);
}

void by_address_async(GResolver* self, GInetAddress* address, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data) {
    g_resolver_lookup_by_address_async(system_names, address, cancellable, forward_task,
                                       g_task_new(self, cancellable, callback, data));
}

gchar* by_address_finish(GResolver*, GAsyncResult* result, GError** error) {
    auto* inner = static_cast<GAsyncResult*>(g_task_propagate_pointer(G_TASK(result), error));
    gchar* out = inner ? g_resolver_lookup_by_address_finish(system_names, inner, error) : nullptr;
    if (inner) g_object_unref(inner);
    return out;
}

GList* records(GResolver*, const gchar* name, GResolverRecordType type, GCancellable* cancellable,
               GError** error) {
    return g_resolver_lookup_records(system_names, name, type, cancellable, error);
}

void records_async(GResolver* self, const gchar* name, GResolverRecordType type, GCancellable* cancellable,
                   GAsyncReadyCallback callback, gpointer data) {
    g_resolver_lookup_records_async(system_names, name, type, cancellable, forward_task,
                                    g_task_new(self, cancellable, callback, data));
}

GList* records_finish(GResolver*, GAsyncResult* result, GError** error) {
    auto* inner = static_cast<GAsyncResult*>(g_task_propagate_pointer(G_TASK(result), error));
    GList* out = inner ? g_resolver_lookup_records_finish(system_names, inner, error) : nullptr;
    if (inner) g_object_unref(inner);
    return out;
}

void name_guard_class_init(gpointer klass, gpointer) {
    auto* resolver = static_cast<GResolverClass*>(klass);
    resolver->lookup_by_name = lookup;
    resolver->lookup_by_name_async = lookup_async;
    resolver->lookup_by_name_finish = lookup_finish;
    resolver->lookup_by_name_with_flags = lookup_with_flags;
    resolver->lookup_by_name_with_flags_async = lookup_with_flags_async;
    resolver->lookup_by_name_with_flags_finish = lookup_finish;
    resolver->lookup_by_address = by_address;
    resolver->lookup_by_address_async = by_address_async;
    resolver->lookup_by_address_finish = by_address_finish;
    resolver->lookup_records = records;
    resolver->lookup_records_async = records_async;
    resolver->lookup_records_finish = records_finish;
    // services (SRV) take GResolver's own path over lookup_records
}

// The game's hosts, from the configuration built into the module as into the client. One that
// cannot be read leaves none: then no host at all may reach the player's network.
std::vector<std::string> configured_game_hosts() {
    auto parsed = parse_app_config(embedded_config_text());
    return parsed ? parsed->allowedHosts : std::vector<std::string>{};
}

// The programs the client starts (the default browser among them) inherit GIO's module path: there
// the module only hands the system's proxies on, and names resolve as they always do.
bool in_network_process() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    gchar* name = exe ? g_path_get_basename(exe) : nullptr;
    bool network = name && g_str_equal(name, "WebKitNetworkProcess");
    g_free(name);
    g_free(exe);
    return network;
}

}  // namespace
}  // namespace duvarel

extern "C" G_MODULE_EXPORT void g_io_module_load(GIOModule* module) {
    using namespace duvarel;
    // kept loaded for the life of the process: its types and the resolver below live as long
    g_type_module_use(G_TYPE_MODULE(module));
    guarding = in_network_process();

    GTypeInfo proxy_info{};
    proxy_info.class_size = sizeof(ProxyGuardClass);
    proxy_info.instance_size = sizeof(ProxyGuard);
    proxy_guard_type = g_type_module_register_type(G_TYPE_MODULE(module), G_TYPE_OBJECT, "DuvarelProxyGuard",
                                                   &proxy_info, GTypeFlags{});
    GInterfaceInfo proxy_interface{proxy_guard_interface_init, nullptr, nullptr};
    g_type_module_add_interface(G_TYPE_MODULE(module), proxy_guard_type, G_TYPE_PROXY_RESOLVER,
                                &proxy_interface);
    g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, proxy_guard_type, kNetworkGuardName,
                                   1000);

    GTypeInfo name_info{};
    name_info.class_size = sizeof(NameGuardClass);
    name_info.class_init = name_guard_class_init;
    name_info.instance_size = sizeof(NameGuard);
    if (!guarding) return;
    game_hosts = configured_game_hosts();
    name_guard_type = g_type_module_register_type(G_TYPE_MODULE(module), G_TYPE_RESOLVER, "DuvarelNameGuard",
                                                  &name_info, GTypeFlags{});
    system_names = g_resolver_get_default();
    auto* guard = G_RESOLVER(g_object_new(name_guard_type, nullptr));
    g_resolver_set_default(guard);
    g_object_unref(guard);
}

extern "C" G_MODULE_EXPORT void g_io_module_unload(GIOModule*) {}
