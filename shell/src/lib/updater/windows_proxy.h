#pragma once
// The proxy Windows names for an address, in the terms of the updater's ProxyLookup: the user's
// settings (the ones WebView2 follows too) read through WinHTTP, a proxy auto-configuration
// script or automatic detection included.
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/result.h"

namespace duvarel {

// A manual setting as Windows keeps it, for one address: `proxy` is "host:port" for every scheme
// or a list such as "http=host:port;https=host:port" (";" or spaces between entries), `bypass`
// a list of host patterns ("*" matches any run of characters, "<local>" any name without a dot).
// The answer is "direct://" or "http://host:port" (an entry's own scheme, when it names one, is
// kept). Entries for other schemes (socks=, ftp=) are passed over.
std::vector<std::string> windows_proxy_list(std::string_view proxy, std::string_view bypass,
                                            std::string_view url);

// Windows only: the current user's settings, then WinHTTP's resolver for a script or detection.
Result<std::vector<std::string>> windows_system_proxies(const std::string& url);

}  // namespace duvarel
