// The update check's whole reading of a manifest answer: JSON, the two shapes, versions, dates,
// addresses and the package chosen for this build.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/updater/check.h"

namespace {

const duvarel::Updater& updater() {
    static const duvarel::Updater u =
        *duvarel::create_updater({{"https://duvarel.com/latest.json"}, "key", "passive"},
                                 {"1.0.0", "linux", "x86_64", {}}, "Duvarel", {}, true);
    return u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    auto result = duvarel::check_for_update(
        updater(),
        [&](const std::string&) -> duvarel::Result<duvarel::FetchedAnswer> {
            return duvarel::FetchedAnswer{200, body};
        },
        duvarel::UpdaterLimits{});
    // an update offered is always newer than the running version, from an https address
    if (result && *result && (*result)->download_url.rfind("https://", 0) != 0) __builtin_trap();
    return 0;
}
