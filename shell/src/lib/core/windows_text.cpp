/*
 * Converts between UTF-8 and UTF-16 with two system calls each way, one to measure and one to
 * fill, and builds readable error texts on top. Lengths are passed explicitly as int, so results
 * carry no extra terminator and inputs must stay within int's range.
 */
#include "lib/core/windows_text.h"

#include <windows.h>

#include "lib/core/utf8.h"

namespace duvarel {

std::optional<std::wstring> wide_text(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos || !is_valid_utf8(utf8)) return std::nullopt;
    // Windows fails on a zero length, which would otherwise make empty text look invalid.
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                        n);
    return out;
}

// With no flags set, an unpaired surrogate becomes a replacement character instead of failing the
// conversion.
std::string utf8_text(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string windows_system_message(unsigned long code) {
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system writes a buffer's address into `message`, hence the cast and
    // the `LocalFree` after copying. IGNORE_INSERTS leaves placeholders alone, as no arguments are
    // given.
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = n && message ? std::wstring(message, n) : std::wstring();
    if (message) LocalFree(message);
    // Trimming lets the code follow on the same line: "Access is denied." and its line break
    // become "Access is denied (os error 5)".
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    std::string out = utf8_text(text);
    return out.empty() ? "error" : out;
}

std::string windows_error_text(unsigned long code) {
    return windows_system_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace duvarel
