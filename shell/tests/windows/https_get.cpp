// Test helper (Windows): the updater's HTTPS client and proxy lookup under wine.
//   https_get URL [PEM]   fetches URL, trusting the certificates in PEM besides the system's;
//                         prints "ok STATUS" or "error TEXT"
//   https_get --proxy URL prints the system's proxies for URL, one a line
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/core/windows_text.h"
#include "lib/updater/http.h"
#include "lib/updater/windows_proxy.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::string first = duvarel::utf8_text(argv[1]);
    if (first == "--proxy" && argc == 3) {
        auto proxies = duvarel::windows_system_proxies(duvarel::utf8_text(argv[2]));
        if (!proxies) {
            std::printf("error %s\n", proxies.error().c_str());
            return 1;
        }
        for (const std::string& p : *proxies) std::printf("%s\n", p.c_str());
        return 0;
    }
    duvarel::HttpOptions options;
    if (argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        options.extra_trusted_pem.assign(std::istreambuf_iterator<char>(in), {});
    }
    options.limits.connect_seconds = 10;
    auto response = duvarel::http_get(
        first, options, [](const duvarel::HttpResponse&) { return true; },
        [](const char*, std::size_t) { return true; });
    if (!response) {
        std::printf("error %s\n", response.error().c_str());
        return 1;
    }
    std::printf("ok %ld\n", response->status);
    return 0;
}
