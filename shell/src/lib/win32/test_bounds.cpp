// The test build's bounds: from the environment, when a test sets them.
#include "lib/win32/test_bounds.h"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "lib/core/system.h"

namespace duvarel {

std::int64_t test_bound_ms(const char* variable, std::int64_t shipped_ms) {
    std::optional<std::string> text = environment_variable(variable);
    std::int64_t value = 0;
    if (!text) return shipped_ms;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    return error == std::errc() && end == text->data() + text->size() && value > 0 ? value : shipped_ms;
}

}  // namespace duvarel
