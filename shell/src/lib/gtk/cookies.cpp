#include "lib/gtk/cookies.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/core/containment.h"
#include "lib/gtk/kept.h"
#include "lib/gtk/test_probe.h"

namespace duvarel {
namespace {

struct CookieBound {
    WebKitWebView* view = nullptr;  // held while a reading is under way: this record is kept with it
    WebKitCookieManager* manager = nullptr;
    GameLoads* loads = nullptr;
    std::map<std::string, std::uint64_t> seen;  // by domain, path and name: when first seen
    std::uint64_t next = 0;
    bool reading = false;  // a reading of the cookies is under way
    bool again = false;    // they changed meanwhile
};

void read_cookies(CookieBound& bound);

void on_cookies(GObject* manager, GAsyncResult* result, gpointer data) {
    auto& bound = *static_cast<CookieBound*>(data);
    GError* error = nullptr;
    GList* cookies =
        webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
    g_clear_error(&error);
    std::vector<SoupCookie*> listed;
    std::vector<std::string> keys;
    std::vector<CookieFacts> facts;
    std::map<std::string, std::uint64_t> seen;
    for (GList* item = cookies; item; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        std::string domain = text(soup_cookie_get_domain(cookie));
        std::string name = text(soup_cookie_get_name(cookie));
        std::string key = domain;
        key += '\t';
        key += text(soup_cookie_get_path(cookie));
        key += '\t';
        key += name;
        auto known = bound.seen.find(key);
        std::uint64_t order = known != bound.seen.end() ? known->second : bound.next++;
        seen.emplace(key, order);
        listed.push_back(cookie);
        keys.push_back(key);
        facts.push_back({domain, name.size() + text(soup_cookie_get_value(cookie)).size(), order});
    }
    std::vector<std::size_t> past = cookies_past_bound(facts);
    for (std::size_t i : past) {
        webkit_cookie_manager_delete_cookie(bound.manager, listed[i], nullptr, nullptr, nullptr);
        seen.erase(keys[i]);
    }
    if (!past.empty()) probe_event("cookies-dropped " + std::to_string(past.size()));
    bound.seen = std::move(seen);
    bound.loads->watch.cookies_kept = facts.size() > past.size();
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    bound.reading = false;
    if (bound.again) {
        bound.again = false;
        read_cookies(bound);
    }
    g_object_unref(bound.view);
}

void read_cookies(CookieBound& bound) {
    if (bound.reading) {
        bound.again = true;
        return;
    }
    bound.reading = true;
    g_object_ref(bound.view);
    webkit_cookie_manager_get_all_cookies(bound.manager, nullptr, on_cookies, &bound);
}

void on_changed(WebKitCookieManager*, gpointer data) {
    read_cookies(*static_cast<CookieBound*>(data));
}

}  // namespace

void attach_cookie_bound(WebKitWebView* view, GameLoads& loads) {
    WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));
    CookieBound& bound = keep_with(view, new CookieBound);
    bound.view = view;
    bound.manager = manager;
    bound.loads = &loads;
    g_signal_connect(manager, "changed", G_CALLBACK(on_changed), &bound);
    read_cookies(bound);
}

}  // namespace duvarel
