// The system proxy lookup's cost on the update check: the check's fetch of one manifest with the
// lookup before each hop (as the client does it) next to the same fetch leaving the proxy to
// libcurl's environment variables (as the release tool does), interleaved, each a fresh transfer.
//
// Usage: proxy_lookup <manifest-url> <trusted-pem> [runs]
// Prints the first lookup's time (the resolver's module loads) and its answer, then the median milliseconds
// of the lookup alone and of both fetches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "lib/gtk/proxy.h"
#include "lib/updater/check.h"

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class F>
double timed_ms(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: proxy_lookup <manifest-url> <trusted-pem> [runs]\n");
        return 2;
    }
    const std::string url = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), {});
    const int runs = argc > 3 ? std::atoi(argv[3]) : 30;

    duvarel::Result<std::vector<std::string>> answer = duvarel::Error{""};
    const double first = timed_ms([&] { answer = duvarel::system_proxies_for(url); });  // loads the resolver
    std::printf("first lookup in the process %.2f ms; resolver:", first);
    for (const std::string& p : answer ? *answer : std::vector<std::string>{"(lookup failed)"})
        std::printf(" %s", p.c_str());
    std::printf("\n");

    auto with_lookup =
        duvarel::https_manifest_fetch(duvarel::UpdaterLimits{}, pem, duvarel::system_proxies_for);
    auto environment_only = duvarel::https_manifest_fetch(duvarel::UpdaterLimits{}, pem);
    (void)with_lookup(url), (void)environment_only(url);  // warm: TLS library, resolver module
    std::vector<double> lookup, fetch_with, fetch_without;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        lookup.push_back(timed_ms([&] { (void)duvarel::system_proxies_for(url); }));
        fetch_with.push_back(timed_ms([&] { failures += !with_lookup(url); }));
        fetch_without.push_back(timed_ms([&] { failures += !environment_only(url); }));
    }
    std::printf("lookup %.3f ms   fetch with lookup %.2f ms   fetch, environment only %.2f ms   runs %d%s\n",
                median(lookup), median(fetch_with), median(fetch_without), runs,
                failures ? "   (some fetches failed)" : "");
    return failures ? 1 : 0;
}
