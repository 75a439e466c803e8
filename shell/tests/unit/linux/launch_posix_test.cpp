// Linux only: programs started by absolute path (POSIX shells as the child), and a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "lib/updater/launch.h"
#include "lib/updater/package_files.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

TEST(Install, ProgramsStartByAbsolutePathWithTheirArgumentsAsTheyAre) {
    fs::path dir = tests::fresh_test_folder("duvarel-start");
    // It exists but has no execute bit, so starting it fails with error 13 rather than error 2,
    // unlike the path that is missing.
    const fs::path plain = dir / "plain.txt";
    std::ofstream(plain) << "not a program";
    const fs::path out = dir / "args";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        // Either "ok" or the exact error text, so a start that fails for another reason than the
        // one meant does not pass.
        const char* started;
    } cases[] = {
        {"missing", {(dir / "missing").string()}, "No such file or directory (os error 2)"},
        {"relative name", {"sh", "-c", "true"}, "No such file or directory (os error 2)"},
        {"empty", {}, "No such file or directory (os error 2)"},
        {"not executable", {plain.string()}, "Permission denied (os error 13)"},
        {"a program",
         {"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "", "\"q\" \\"},
         "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status s = start_program({c.argv});
        EXPECT_EQ(s ? "ok" : s.error(), c.started);
    }
    std::string written;  // the program runs on its own; its output comes when it comes
    // At most 250 reads 20 ms apart, about five seconds. The shell creates the file before printf
    // fills it, so an empty read means try again.
    for (int i = 0; i < 250 && written.empty(); ++i) {
        ::usleep(20000);
        std::ifstream in(out);
        std::getline(in, written);
    }
    // After `-c` and the script, the next argument is $0, here the output path, and the rest are
    // "$@". printf repeats its format for each of the three, so the empty one leaves two bars side
    // by side.
    EXPECT_EQ(written, "a b||\"q\" \\|");

    auto exit_status = run_program({{"/bin/sh", "-c", "exit 3"}}, {});
    ASSERT_TRUE(exit_status);
    EXPECT_EQ(*exit_status, 3);
    exit_status = run_program({{"/bin/sh", "-c", "kill -9 $$"}}, {});
    ASSERT_TRUE(exit_status);
    // A child ended by a signal reports 128 plus its number, as shells do: 137 here.
    EXPECT_EQ(*exit_status, 128 + 9);
    EXPECT_EQ(run_program({{(dir / "missing").string()}}, {}).error(),
              "No such file or directory (os error 2)");
    fs::remove_all(dir);
}

TEST(Package, WriteErrorsNameTheirCause) {
    // a full disk: the kernel's own ENOSPC, not whatever errno held before
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Seeds a different error, so a stale errno would read as "No such file or directory" and fail
    // the comparison.
    errno = ENOENT;
    std::string block(1 << 16, 'x');
    EXPECT_EQ(os_error_text(write_all(OutputFile{fd}, block.data(), block.size())),
              "No space left on device (os error 28)");
    ::close(fd);
}

}  // namespace
}  // namespace duvarel
