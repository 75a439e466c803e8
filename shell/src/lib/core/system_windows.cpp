#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <random>
#include <string>

#include "lib/core/system.h"
#include "lib/core/windows_text.h"

namespace duvarel {
namespace {

// Owns one file handle for the length of a scope. CreateFileW reports failure as
// INVALID_HANDLE_VALUE rather than null, hence the test in the destructor.
struct Handle {
    HANDLE h;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

std::string join_path(std::string_view base, std::string_view component) {
    return windows_path_join(base, component);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t most) {
    auto wide = wide_text(path);
    if (!wide) return std::nullopt;
    // Sharing everything lets other programs write, rename or delete the file while it is being
    // read.
    Handle file{CreateFileW(wide->c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    // The file type test turns away pipes and consoles, for which a size means nothing.
    if (GetFileType(file.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(file.h, &size) ||
        static_cast<unsigned long long>(size.QuadPart) > most) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (true) {
        DWORD n = 0;
        if (!ReadFile(file.h, buffer, sizeof buffer, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, n);
        // The file may have grown since its size was taken, so the limit is kept here too.
        if (text.size() > most) return std::nullopt;
    }
    return text;
}

Status replace_file(const std::string& path, std::string_view bytes) {
    auto wide = wide_text(path);
    if (!wide) return Error{"the path is not valid UTF-8"};
    // The temporary file has a name of this write's own and can only be a new file (CREATE_NEW
    // takes no entry already there, a link planted beside the file least of all).
    std::random_device entropy;
    std::wstring wide_tmp;
    DWORD error = 0;
    {
        Handle file{INVALID_HANDLE_VALUE};
        for (int attempt = 0; attempt < 16 && file.h == INVALID_HANDLE_VALUE; ++attempt) {
            wchar_t suffix[32];
            swprintf(suffix, 32, L".%lu.%08x.tmp", GetCurrentProcessId(), entropy());
            wide_tmp = *wide + suffix;
            file.h = CreateFileW(wide_tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file.h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
                GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        if (file.h == INVALID_HANDLE_VALUE) return Error{windows_error_text(GetLastError())};
        for (std::size_t done = 0; done < bytes.size() && !error;) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
            DWORD written = 0;
            if (!WriteFile(file.h, bytes.data() + done, chunk, &written, nullptr)) error = GetLastError();
            done += written;
        }
        if (!error && !FlushFileBuffers(file.h)) error = GetLastError();
    }
    if (!error &&
        !MoveFileExW(wide_tmp.c_str(), wide->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error) {
        DeleteFileW(wide_tmp.c_str());
        return Error{windows_error_text(error)};
    }
    return ok_status();
}

std::filesystem::path user_cache_folder() {
    wchar_t* folder = nullptr;
    std::filesystem::path out;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder) == S_OK) out = folder;
    // The shell allocates the text and the caller frees it, after a failure as well; freeing null
    // does nothing.
    CoTaskMemFree(folder);
    return out;
}

std::optional<std::string> environment_variable(const char* name) {
    auto wide_name = wide_text(name);
    if (!wide_name) return std::nullopt;
    // the process's environment itself (the C runtime's copy holds no empty variables)
    std::wstring value(64, L'\0');
    while (true) {
        // An empty variable also returns 0, and a successful call need not reset the last error.
        // Clearing it keeps an older "not found" from being taken for this call's answer.
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // When the value fits, n leaves out the terminator and is below the buffer size; otherwise
        // n is the size needed with it. A value of 100 characters first returns 101, then 100 in
        // the resized buffer. The loop repeats in case the variable grew in between.
        if (n < value.size()) return utf8_text(std::wstring_view(value.data(), n));
        value.resize(n);
    }
}

}  // namespace duvarel
