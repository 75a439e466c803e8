// Program starts on Windows: installers start through the
// shell (ShellExecuteExW, which asks for elevation where an installer needs it), programs that are
// waited for through CreateProcessW; paths and texts are UTF-16 from UTF-8.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdlib>

#include "lib/core/system.h"
#include "lib/core/windows_text.h"
#include "lib/updater/launch.h"
#include "lib/updater/package_files.h"
#include "lib/updater/windows_installer.h"

namespace duvarel {
namespace fs = std::filesystem;
namespace {

struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h) CloseHandle(h);
    }
};

// The program's path as the system takes it: absolute ("C:\..." or "\\server\..."), nothing looked
// up in PATH or the working folder.
std::optional<std::wstring> absolute_program(const ProgramStart& program) {
    if (program.argv.empty()) return std::nullopt;
    auto wide = wide_text(program.argv.front());
    if (!wide || !fs::path(*wide).is_absolute()) return std::nullopt;
    return wide;
}

// The error, followed by the program it was about: the failure notice says which file.
Error about_program(Error error, const ProgramStart& program) {
    error.text += ": " + (program.argv.empty() || program.argv.front().empty() ? std::string("(no program)")
                                                                               : program.argv.front());
    return error;
}

// The parameter text: the program's own, or the arguments quoted as the C runtime splits them.
std::optional<std::wstring> parameters(const ProgramStart& program) {
    if (program.windows_parameters) return wide_text(*program.windows_parameters);
    std::string text;
    for (std::size_t i = 1; i < program.argv.size(); ++i) {
        if (i > 1) text += ' ';
        text += nsis_escape(program.argv[i]);
    }
    return wide_text(text);
}

}  // namespace

Status start_program(const ProgramStart& program) {
    auto file = absolute_program(program);
    if (!file) return about_program(os_error(ERROR_FILE_NOT_FOUND), program);
    auto params = parameters(program);
    if (!params) return os_error(ERROR_INVALID_PARAMETER);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file->c_str();
    info.lpParameters = params->c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        auto code = reinterpret_cast<INT_PTR>(info.hInstApp);
        if (code > 32) code = static_cast<INT_PTR>(GetLastError());  // no shell code: the system's
        return about_program(
            Error{shell_execute_error_text(
                      static_cast<long>(code),
                      [](int n) { return windows_system_message(static_cast<unsigned long>(n)); }),
                  ErrorKind::System},
            program);
    }
    if (info.hProcess) CloseHandle(info.hProcess);
    return ok_status();
}

Result<int> run_program(const ProgramStart& program, const std::vector<std::string>& env) {
    auto file = absolute_program(program);
    if (!file) return about_program(os_error(ERROR_FILE_NOT_FOUND), program);
    auto params = parameters(program);
    if (!params) return os_error(ERROR_INVALID_PARAMETER);
    std::wstring command_line = L"\"" + *file + L"\" " + *params;
    std::wstring block;  // NAME=value, each ended by a NUL, then one more
    for (const std::string& variable : env) {
        auto wide = wide_text(variable);
        if (!wide) return os_error(ERROR_INVALID_PARAMETER);
        block += *wide;
        block += L'\0';
    }
    block += L'\0';
    if (env.empty()) block += L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(file->c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &startup,
                        &process)) {
        return about_program(os_error(static_cast<int>(GetLastError())), program);
    }
    Handle process_handle{process.hProcess};
    Handle thread{process.hThread};
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0)
        return os_error(static_cast<int>(GetLastError()));
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code)) return os_error(static_cast<int>(GetLastError()));
    return static_cast<int>(code);
}

}  // namespace duvarel
