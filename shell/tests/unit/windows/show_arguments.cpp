// Test helper (Windows): writes the arguments its C runtime split from its command line to
// standard output, as UTF-8, each followed by a NUL; to the file named by DUVAREL_ARGUMENTS_FILE
// instead when that is set (for starts that give it no output to read). With DUVAREL_ARGUMENTS_LOG
// set, they are added to that file as one line instead (for counting many starts).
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
    HANDLE target = GetStdHandle(STD_OUTPUT_HANDLE);
    wchar_t file[MAX_PATH];
    if (GetEnvironmentVariableW(L"DUVAREL_ARGUMENTS_LOG", file, MAX_PATH) > 0) {
        out += '\n';  // one write to the end of the file: starts at once do not mix their lines
        target = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        bool ok = target != INVALID_HANDLE_VALUE &&
                  WriteFile(target, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
        return ok ? 0 : 1;
    }
    if (GetEnvironmentVariableW(L"DUVAREL_ARGUMENTS_FILE", file, MAX_PATH) > 0) {
        // written under another name, then renamed: whoever waits for the file sees it whole
        std::wstring partial = std::wstring(file) + L".partial";
        target = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        DWORD written = 0;
        bool ok = target != INVALID_HANDLE_VALUE &&
                  WriteFile(target, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
        return ok && MoveFileExW(partial.c_str(), file, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
    }
    DWORD written = 0;
    return WriteFile(target, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) ? 0 : 1;
}
