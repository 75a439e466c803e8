// Windows only: what only Windows (here, wine) can show: paths under a bare drive, command lines
// split by a real child process, the shell's codes of real launches, UTF-16 texts.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>

#include "lib/core/system.h"
#include "lib/core/windows_text.h"
#include "lib/updater/update_switch.h"
#include "lib/updater/windows_installer.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

fs::path own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return fs::path(path).parent_path();
}

// The arguments a real child process's C runtime splits from the command line.
std::vector<std::string> child_arguments(const std::string& parameters) {
    std::wstring helper = (own_folder() / "show_arguments.exe").wstring();
    std::wstring command_line = L"\"" + helper + L"\" " + *wide_text(parameters);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {"<no pipe>"};
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(helper.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    CloseHandle(write_end);
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (started && ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(read_end);
    if (!started) return {"<not started>"};
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    std::vector<std::string> args;
    for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
        args.push_back(out.substr(start, end - start));
    }
    return args;
}

// The switch's marker under ProgramData set to a bare drive is under that drive's root, whatever
// the drive's current folder.
TEST(Windows, MarkerUnderABareDrive) {
    EXPECT_EQ(update_marker_path("C:"), "C:\\Duvarel\\desktop-sem-atualizacao");
    EXPECT_EQ(update_marker_path("C:"),
              windows_path_join(windows_path_join("C:", kMarkerFolder), kMarkerName));
    EXPECT_EQ(update_marker_path("C:\\ProgramData"), "C:\\ProgramData\\Duvarel\\desktop-sem-atualizacao");
    EXPECT_EQ(update_marker_path("D:\\"), "D:\\Duvarel\\desktop-sem-atualizacao");

    // the test's own wine prefix: its drive C: is made afresh for every run
    ASSERT_TRUE(fs::create_directories("C:\\Duvarel") || fs::is_directory("C:\\Duvarel"));
    std::ofstream("C:\\Duvarel\\desktop-sem-atualizacao").put('\n');
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\windows"));
    tests::set_environment("ProgramData", "C:");
    EXPECT_FALSE(update_check_allowed(true));
    tests::set_environment("ProgramData", std::nullopt);
    SetCurrentDirectoryW(previous);
    fs::remove_all("C:\\Duvarel");
}

// What the installers receive: the client's arguments round-trip through the quoting and a real
// C runtime, and the splitting the launcher uses matches that runtime.
TEST(Windows, InstallerCommandLinesSplitByARealChild) {
    const std::vector<std::string> tricky = {
        "",
        " ",
        "a b",
        "\"",
        "\"\"",
        "a\"b",
        "a\\",
        "a\\\\",
        "a\\\"b",
        "\\\\server\\share\\",
        "C:\\Program Files\\",
        "--x=\"a b\"",
        "/S",
        "/D=C:\\x",
        "tab\there",
        "%PATH%",
        "^&|<>",
        "'single'",
        "Jo\xc3\xa3o",
        "\xe6\x97\xa5\xe6\x9c\xac",
        "emoji \xf0\x9f\x8e\xae",
        "trailing \\\\\"",
        "\\\"\\\"",
        "a  b",
        "--url=https://duvarel.com/jogar/?a=1&b=2",
        "end\\",
        "x\"\"y",
        "\"\"\"",
        "a\\b\\c",
        "semi;colon",
        "=",
    };
    const std::vector<std::string> args = {"C:\\Duvarel\\duvarel.exe"};
    for (const std::string& arg : tricky) {
        std::vector<std::string> with = {args[0], arg};
        WindowsCommand nsis = nsis_command("C:\\t\\setup.exe", "passive", true, with);
        std::vector<std::string> seen = child_arguments(nsis.parameters);
        EXPECT_EQ(seen, split_windows_command_line(nsis.parameters)) << "[" << arg << "]";
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), arg) << "[" << arg << "] " << nsis.parameters;

        WindowsCommand msi = msi_command("C:\\t\\setup.msi", "quiet", true, with, std::string("C:\\windows"));
        EXPECT_EQ(child_arguments(msi.parameters), split_windows_command_line(msi.parameters))
            << "[" << arg << "]";
    }
}

// The codes ShellExecuteW gives for real launches, and their texts.
TEST(Windows, ShellCodesOfRealLaunches) {
    fs::path folder = tests::fresh_test_folder("duvarel-launch");
    std::ofstream(folder / "notas.duvarel-desconhecido") << "x";
    struct Case {
        fs::path file;
        bool started;
        long code;  // when refused
    } cases[] = {
        {own_folder() / "show_arguments.exe", true, 0},
        {folder / "nada.exe", false, SE_ERR_FNF},
        {folder / "notas.duvarel-desconhecido", false, SE_ERR_NOASSOC},
    };
    for (const Case& c : cases) {
        auto code = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", c.file.wstring().c_str(), L"a", nullptr, SW_HIDE));
        if (c.started) {
            EXPECT_GT(code, 32) << c.file;
        } else {
            EXPECT_EQ(code, c.code) << c.file;
        }
    }
    auto system_text = [](int code) { return windows_system_message(static_cast<unsigned long>(code)); };
    EXPECT_EQ(shell_execute_error_text(SE_ERR_FNF, system_text), windows_error_text(2));
    EXPECT_EQ(shell_execute_error_text(SE_ERR_NOASSOC, system_text),
              "no application is associated with the installer");
    fs::remove_all(folder);
}

TEST(Windows, Utf16Texts) {
    EXPECT_EQ(*wide_text("Jo\xc3\xa3o \xf0\x9f\x8e\xae"), L"Jo\u00e3o \U0001F3AE");
    EXPECT_EQ(utf8_text(L"Jo\u00e3o \U0001F3AE"), "Jo\xc3\xa3o \xf0\x9f\x8e\xae");
    EXPECT_EQ(*wide_text(""), L"");
    EXPECT_FALSE(wide_text("\xff"));
    EXPECT_FALSE(wide_text(std::string("a\0b", 3)));
    EXPECT_FALSE(wide_text("\xed\xa0\x80"));  // a lone surrogate
}

}  // namespace
}  // namespace duvarel
