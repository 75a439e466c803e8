// The window-state file: whatever it holds, a file read is written back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/core/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto states = duvarel::parse_window_state(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!states) return 0;
    auto again = duvarel::parse_window_state(duvarel::serialize_window_state(*states));
    if (!again || *again != *states) __builtin_trap();
    return 0;
}
