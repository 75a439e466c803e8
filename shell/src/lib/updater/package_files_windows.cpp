// The package files on Windows: wide paths from UTF-8, Win32 handles, the system's error codes.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "lib/core/windows_text.h"
#include "lib/updater/package_files.h"

namespace duvarel {
namespace {

// The current user's security identifier as text ("S-1-5-21-..."); empty when unknown.
std::wstring user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    wchar_t* sid = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// A security descriptor that gives this user and the system full control, the administrators read
// and run, and nobody else anything; not widened by the parent's inheritable entries. A
// per-machine installer that the system's prompt elevates under another administrator's account
// runs as that account: it must still read its own file and the folder it lies in.
struct OwnerOnly {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    OwnerOnly() {
        std::wstring sid = user_sid();
        if (sid.empty()) return;
        // P: protected from inheritance; OICI: also for what is made inside
        std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")(A;OICI;FA;;;SY)(A;OICI;FRFX;;;BA)";
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                 nullptr)) {
            attributes.lpSecurityDescriptor = descriptor;
        }
    }
    ~OwnerOnly() {
        if (descriptor) LocalFree(descriptor);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
};

HANDLE handle_of(OutputFile file) {
    return reinterpret_cast<HANDLE>(file.native);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

std::string os_error_text(int error_number) {
    return windows_error_text(static_cast<unsigned long>(error_number));
}

Error os_error(int error_number) {
    return Error{os_error_text(error_number), ErrorKind::System};
}

Error os_error(const std::error_code& error) {
    if (error.category() == std::system_category()) return os_error(error.value());
    // the C runtime's errno, from the standard library's file functions
    return Error{error.message() + " (os error " + std::to_string(error.value()) + ")", ErrorKind::System};
}

int name_taken_error() {
    return ERROR_ALREADY_EXISTS;
}

int make_private_folder(const std::filesystem::path& folder) {
    OwnerOnly owner_only;
    if (!owner_only.descriptor) return static_cast<int>(GetLastError());
    if (CreateDirectoryW(folder.c_str(), &owner_only.attributes)) return 0;
    return static_cast<int>(GetLastError());
}

int create_new_file(const std::filesystem::path& path, OutputFile& file) {
    OwnerOnly owner_only;
    if (!owner_only.descriptor) return static_cast<int>(GetLastError());
    // CREATE_NEW fails on any name already there, a link included
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &owner_only.attributes, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    file.native = reinterpret_cast<std::intptr_t>(h);
    return 0;
}

int write_all(OutputFile file, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_of(file), p, chunk, &written, nullptr)) return static_cast<int>(GetLastError());
        if (written == 0) return ERROR_DISK_FULL;  // nothing taken and no reason given
        p += written;
        size -= written;
    }
    return 0;
}

int close_file(OutputFile& file) {
    if (file.native == -1) return 0;
    BOOL closed = CloseHandle(handle_of(file));
    file.native = -1;
    return closed ? 0 : static_cast<int>(GetLastError());
}

MappedFile map_file(const std::filesystem::path& path, std::uint64_t size) {
    MappedFile out;
    // shared for deletion, so that the name can go while the view is read
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        out.error = static_cast<int>(GetLastError());
        return out;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(file);
        out.error = ERROR_CANT_ACCESS_FILE;  // a link: not followed
        return out;
    }
    if (size > 0) {
        HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void* view =
            section ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size)) : nullptr;
        if (!view) out.error = static_cast<int>(GetLastError());
        if (section) CloseHandle(section);  // the view keeps the section
        if (view) {
            out.bytes = {static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(size)};
            out.mapping = std::shared_ptr<void>(view, [](void* p) { UnmapViewOfFile(p); });
        }
    }
    CloseHandle(file);
    return out;
}

std::shared_ptr<void> utf8_entry_names() {
    return nullptr;  // libarchive keeps names as UTF-16 here and converts them itself
}

bool file_name_is_plain(std::string_view part) {
    if (part.empty() || part.back() == '.' || part.back() == ' ') return false;
    for (char c : part) {
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return false;
    }
    // device names, also with an extension: "CON", "nul.txt", "COM1"
    std::string stem(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::array<std::string_view, 6> devices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(devices.begin(), devices.end(), stem) != devices.end()) return false;
    return !(stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
             stem[3] <= '9');
}

int read_file_head(const std::filesystem::path& path, std::span<std::uint8_t> head, std::size_t& read) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    DWORD n = 0;
    BOOL ok = ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &n, nullptr);
    int error = ok ? 0 : static_cast<int>(GetLastError());
    CloseHandle(file);
    read = n;
    return error;
}

bool running_as_root() {
    return false;  // Windows installers ask for their own elevation
}

}  // namespace duvarel
