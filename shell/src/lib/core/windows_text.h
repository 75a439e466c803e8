#pragma once
// Windows only: UTF-8 and the system's UTF-16, and the system's text for an error code.
#include <optional>
#include <string>
#include <string_view>

namespace duvarel {

// Nothing for text that is not valid UTF-8 (or holds a NUL).
std::optional<std::wstring> wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view wide);

// The system's message for an error code, and "<that message> (os error N)".
std::string windows_system_message(unsigned long code);
std::string windows_error_text(unsigned long code);

}  // namespace duvarel
