/*
 * Converts paths to and from UTF-8 by way of std::u8string, which std::filesystem reads as UTF-8
 * on each platform, and joins Windows paths as plain text.
 */
#include "lib/core/system.h"

namespace duvarel {

std::filesystem::path utf8_path(std::string_view utf8) {
    return {std::u8string(utf8.begin(), utf8.end())};
}

std::string path_utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string windows_path_join(std::string_view base, std::string_view component) {
    std::string out(base);
    // An empty base gets no separator, so the component comes back unchanged.
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += component;
    return out;
}

}  // namespace duvarel
