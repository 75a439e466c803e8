// Windows only: what only Windows (here, wine) can show: paths under a bare drive, command lines
// split by a real child process, the shell's codes of real launches, UTF-16 texts.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>

#include "lib/core/monitor_windows.h"
#include "lib/core/system.h"
#include "lib/core/windows_text.h"
#include "lib/updater/install.h"
#include "lib/updater/launch.h"
#include "lib/updater/native_platform.h"
#include "lib/updater/update_switch.h"
#include "lib/updater/windows_installer.h"
#include "signer.h"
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
    fs::remove_all("C:\\Duvarel");

    // The system's own folder counts whatever the variable says: any user may change or remove it.
    const std::string system_marker(platform_machine_marker());
    ASSERT_EQ(system_marker, "C:\\ProgramData\\Duvarel\\desktop-sem-atualizacao");
    fs::create_directories("C:\\ProgramData\\Duvarel");
    std::ofstream(system_marker).put('\n');
    for (std::optional<std::string> elsewhere :
         {std::optional<std::string>("C:\\windows"), std::optional<std::string>()}) {
        tests::set_environment("ProgramData", elsewhere);
        EXPECT_FALSE(update_check_allowed(true)) << elsewhere.value_or("(no variable)");
    }
    tests::set_environment("ProgramData", std::nullopt);
    fs::remove_all("C:\\ProgramData\\Duvarel");

    // Linux's marker path is "C:\etc\..." here, a folder any user can make: it switches nothing off.
    ASSERT_TRUE(fs::create_directories("C:\\etc\\duvarel"));
    std::ofstream("C:\\etc\\duvarel\\desktop-sem-atualizacao").put('\n');
    EXPECT_TRUE(update_check_allowed(true));
    SetCurrentDirectoryW(previous);
    fs::remove_all("C:\\etc");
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
        {folder / "missing.exe", false, SE_ERR_FNF},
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

// The arguments show_arguments.exe, started on its own, wrote to `file`; nothing after 10 s.
std::optional<std::vector<std::string>> written_arguments(const fs::path& file) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::string out{std::istreambuf_iterator<char>(in), {}};
            std::vector<std::string> args;
            for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
                 start = end + 1)
                args.push_back(out.substr(start, end - start));
            return args;
        }
        Sleep(20);
    }
    return std::nullopt;
}

// Programs start by absolute path through the shell: with the program's own parameter text when
// it has one, otherwise with its arguments as they are; a refused start is named.
TEST(Windows, ProgramsStartThroughTheShell) {
    fs::path folder = tests::fresh_test_folder("duvarel-start");
    std::ofstream(folder / "notas.duvarel-desconhecido") << "x";
    const fs::path out = folder / "args";
    tests::set_environment("DUVAREL_ARGUMENTS_FILE", path_utf8(out));
    const std::string helper = path_utf8(own_folder() / "show_arguments.exe");
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        ProgramStart program;
        std::string started;
        V seen;
    } cases[] = {
        // a refusal names the program it was about: the failure notice says which file
        {"missing",
         {{path_utf8(folder / "missing.exe")}},
         windows_error_text(ERROR_FILE_NOT_FOUND) + ": " + path_utf8(folder / "missing.exe"),
         {}},
        {"relative name",
         {{"show_arguments.exe", "a"}},
         windows_error_text(ERROR_FILE_NOT_FOUND) + ": show_arguments.exe",
         {}},
        {"empty", {}, windows_error_text(ERROR_FILE_NOT_FOUND) + ": (no program)", {}},
        {"no program",
         {{path_utf8(folder / "notas.duvarel-desconhecido")}},
         "no application is associated with the installer: " +
             path_utf8(folder / "notas.duvarel-desconhecido"),
         {}},
        {"arguments as they are",
         {{helper, "a b", "", "\"q\" \\", "/S", "Jo\xc3\xa3o", "end\\"}},
         "ok",
         {"a b", "", "\"q\" \\", "/S", "Jo\xc3\xa3o", "end\\"}},
        {"the program's own text",
         {{helper, "ignored"}, "/P /UPDATE /ARGS \"--x=a b\""},
         "ok",
         {"/P", "/UPDATE", "/ARGS", "--x=a b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out);
        Status s = start_program(c.program);
        ASSERT_EQ(s ? "ok" : s.error(), c.started);
        if (s) {
            EXPECT_EQ(written_arguments(out), c.seen);
        }
    }
    // a program waited for: its exit code, with exactly the environment given
    auto cmd = environment_variable("SYSTEMROOT").value_or("C:\\windows") + "\\system32\\cmd.exe";
    auto code = run_program({{cmd}, "/c exit 3"}, {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 3);
    fs::remove(out);
    code = run_program({{helper, "a b"}}, {"DUVAREL_ARGUMENTS_FILE=" + path_utf8(out)});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(written_arguments(out), V{"a b"});
    // a failure says which program it was about
    EXPECT_EQ(run_program({{path_utf8(folder / "missing.exe")}}, {}).error(),
              windows_error_text(ERROR_FILE_NOT_FOUND) + ": " + path_utf8(folder / "missing.exe"));

    tests::set_environment("DUVAREL_ARGUMENTS_FILE", std::nullopt);
    fs::remove_all(folder);
}

// A signed NSIS package (a real Windows program standing in for the installer) installed by the
// Windows host: laid out in a private folder, started through the shell with the installer's
// switches and the client's arguments; the client ends only once it runs.
TEST(Windows, SignedInstallerStartsWithItsCommandLine) {
    std::ifstream in(own_folder() / "show_arguments.exe", std::ios::binary);
    const std::string package{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(package.substr(0, 2), "MZ");
    fs::path folder = tests::fresh_test_folder("duvarel-windows-install");
    const fs::path out = folder / "args";
    tests::set_environment("DUVAREL_ARGUMENTS_FILE", path_utf8(out));
    Signer signer('w');
    UpdateRecord record;
    record.version = "1.2.0";
    record.product_name = "Duvarel";
    record.install_mode = "passive";
    record.relaunch = true;
    record.args = {"C:\\Duvarel\\duvarel.exe", "--x=a b", "https://duvarel.com/jogar/"};
    record.pubkey = signer.pubkey();
    record.signature = b64(signer.sign(package, "version:1.2.0"));
    UpdaterHost host;
    fill_native_platform(host, "com.duvarel.desktop");
    EXPECT_EQ(host.target, "windows");
    EXPECT_FALSE(host.run_system_installer);
    host.temp_dir = folder / "temp";
    fs::create_directories(host.temp_dir);
    bool ended = false;
    int cleanups = 0;
    host.end_process = [&] { ended = true; };
    host.exit_cleanup = [&] { ++cleanups; };

    auto stored =
        store_package(record, {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()},
                      host.temp_dir, host.limits);
    ASSERT_TRUE(stored) << stored.error();
    auto verified = verify_package(record, std::move(*stored));
    ASSERT_TRUE(verified) << verified.error();
    Status installed = install_package(record, *verified, host);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(ended);
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(written_arguments(out), (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--x=a b",
                                                                "https://duvarel.com/jogar/"}));
    tests::set_environment("DUVAREL_ARGUMENTS_FILE", std::nullopt);
    std::error_code ec;
    for (int i = 0; i < 100 && fs::remove_all(folder, ec) == static_cast<std::uintmax_t>(-1); ++i) Sleep(50);
}

// A monitor as the system describes it: a second one right of the first, above its top, with the
// taskbar on its left. Every edge differs, so no two can be read for one another.
TEST(Windows, MonitorAsTheSystemDescribesIt) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    info.rcMonitor = {1920, -200, 1920 + 2560, -200 + 1440};
    info.rcWork = {1920 + 48, -200, 1920 + 2560, -200 + 1440};
    const MonitorArea m = monitor_area(info);
    EXPECT_EQ(std::vector<std::int64_t>(
                  {m.x, m.y, m.width, m.height, m.work_x, m.work_y, m.work_width, m.work_height}),
              std::vector<std::int64_t>({1920, -200, 2560, 1440, 1968, -200, 2512, 1440}));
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
