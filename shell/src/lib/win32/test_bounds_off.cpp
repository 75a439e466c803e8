// The shipped client's bounds: nothing is read.
#include "lib/win32/test_bounds.h"

namespace duvarel {

std::int64_t test_bound_ms(const char*, std::int64_t shipped_ms) {
    return shipped_ms;
}

}  // namespace duvarel
