// Test helper (Windows): writes the arguments its C runtime split from its command line to
// standard output, as UTF-8, each followed by a NUL.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);  // with the NUL
        std::string arg(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        out += arg;
    }
    DWORD written = 0;
    return WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
                     nullptr)
               ? 0
               : 1;
}
