// The address parsers: the window's navigation rule over whatever a page asks for. An address
// that is allowed is on the game's host, under its path, with no dot segment left to climb out;
// the local-network rule reads any host without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/core/navigation.h"
#include "lib/core/uri.h"

namespace {

bool has_dot_segment(std::string_view path) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parts = duvarel::split_uri(text); parts && parts->host && has_dot_segment(parts->path)) {
        __builtin_trap();
    }
    auto url = duvarel::parse_url(text);
    if (!url) return 0;
    if (duvarel::is_navigation_allowed(*url, {"duvarel.com"}, "/jogar/") &&
        url->scheme != duvarel::kLocalScheme &&
        (url->scheme != "https" || url->host != "duvarel.com" || url->path.rfind("/jogar/", 0) != 0 ||
         has_dot_segment(url->path))) {
        __builtin_trap();
    }
    // the local-network rule reads every host a parsed address can have; the game's host is never local
    if (duvarel::reaches_player_network(*url, {"duvarel.com"}) && url->host == "duvarel.com")
        __builtin_trap();
    return 0;
}
