// The private folder of a run whose profile cannot be written: where it is made, and which folders
// a later start removes.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/core/profile.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

// The folder tree of one test, removed when it leaves scope, also after a failed ASSERT.
struct Scratch {
    fs::path root = tests::fresh_test_folder("duvarel-session");
    ~Scratch() {
        std::error_code ec;
        // Comes before the removal, because entries of a folder without write permission cannot be
        // deleted. The error code absorbs the case of a test that never made this folder.
        fs::permissions(root / "read-only", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
};

TEST(SessionFolder, MadeInTheFirstParentThatTakesOne) {
    // Root passes over permission bits, so the row without write permission would succeed there.
    // The scratch folder is made inside the callback so that it belongs to the user the checks run
    // as.
    bool ran = tests::as_unprivileged_user([] {
        Scratch s;
        fs::create_directories(s.root / "runtime");
        fs::create_directories(s.root / "read-only");
        fs::permissions(s.root / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
        std::ofstream(s.root / "a-file") << "x";
        const std::string runtime = (s.root / "runtime").string(), tmp = (s.root / "tmp").string();
        fs::create_directories(tmp);
        const struct {
            const char* name;
            // Tried in order; a parent that cannot take the folder is passed over, not treated as
            // an error.
            std::vector<std::string> parents;
            std::string expected;  // the parent it lands in; empty: none
        } cases[] = {
            {"the runtime folder", {runtime, tmp}, runtime},
            {"a runtime folder that is missing", {(s.root / "missing").string(), tmp}, tmp},
            {"a runtime folder that is a file", {(s.root / "a-file").string(), tmp}, tmp},
            {"a runtime folder without write permission", {(s.root / "read-only").string(), tmp}, tmp},
            {"no parent takes one", {(s.root / "missing").string(), (s.root / "a-file").string()}, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SessionFolder folder = make_session_folder(c.parents);
            if (c.expected.empty()) {
                // With no usable parent the result is an empty path and a lock of -1, which
                // callers must test before using either.
                EXPECT_EQ(folder.path, "");
                EXPECT_EQ(folder.lock, -1);
                continue;
            }
            fs::path path = folder.path;
            EXPECT_EQ(path.parent_path().string(), c.expected);
            // rfind with position 0 matches only at the start, so this checks the prefix; the next
            // line leaves exactly six characters after it.
            EXPECT_EQ(path.filename().string().rfind(kSessionFolderPrefix, 0), 0u);
            EXPECT_EQ(path.filename().string().size(), std::string(kSessionFolderPrefix).size() + 6);
            EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);  // the user's alone
            EXPECT_GE(folder.lock, 0);
            EXPECT_EQ(::fcntl(folder.lock, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);  // not held across exec
            // Gives the folder content, so the removal has to be recursive to succeed.
            std::ofstream(path / "file") << "site data";
            remove_session_folder(folder);
            EXPECT_FALSE(fs::exists(path));
            // Removal also resets the struct, so the caller keeps neither a stale path nor a
            // closed descriptor.
            EXPECT_EQ(folder.path, "");
            EXPECT_EQ(folder.lock, -1);
        }
    });
    ASSERT_TRUE(ran);
}

// A start removes what no running client holds, only the folders of this user's own.
TEST(SessionFolder, OnlyLeftOverFoldersOfThisUserAreRemoved) {
    Scratch s;
    const std::string parent = s.root.string();
    SessionFolder live = make_session_folder({parent});
    ASSERT_FALSE(live.path.empty());
    std::ofstream(fs::path(live.path) / "file") << "of the running client";
    SessionFolder ended = make_session_folder({parent});  // a run killed before it removed it
    fs::create_directories(fs::path(ended.path) / "data" / "databases");
    std::ofstream(fs::path(ended.path) / "data" / "databases" / "junk") << "site data";
    ::close(ended.lock);

    // what stays
    const fs::path unmarked = s.root / "duvarel-profile-Ab12Cd";  // being made, or of a client without locks
    fs::create_directories(unmarked / "cache");
    fs::create_directories(s.root / "target");
    std::ofstream(s.root / "target" / "file") << "the player's";
    fs::create_directory_symlink(s.root / "target", s.root / "duvarel-profile-Link01");
    std::ofstream(s.root / "duvarel-profile-File01") << "a file";
    std::vector<fs::path> other_names = {s.root / "duvarel-profile-Ab12", s.root / "duvarel-profile-Ab12Cd7",
                                         s.root / "duvarel-profile-Ab.2Cd", s.root / "other-Ab12Cd"};
    for (const fs::path& p : other_names) fs::create_directories(p);
    // another user's folder, left over as this user's would be (marked, no client holds it)
    fs::path others;
    const passwd* nobody = ::getuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody) {
        SessionFolder theirs = make_session_folder({parent});
        ASSERT_FALSE(theirs.path.empty());
        ::close(theirs.lock);
        others = theirs.path;
        for (const auto& e : fs::recursive_directory_iterator(others))
            ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chown(others.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    // the watch started with any of them (it takes a path) leaves it alone and ends at once
    std::vector<fs::path> not_watched = other_names;
    not_watched.insert(not_watched.end(),
                       {unmarked, s.root / "duvarel-profile-Link01", s.root / "duvarel-profile-File01",
                        s.root / "duvarel-profile-Gone01"});
    if (nobody) not_watched.push_back(others);
    for (const fs::path& p : not_watched) EXPECT_EQ(watch_session_folder(p.string()), 1) << p;

    EXPECT_EQ(remove_left_over_session_folders(parent), std::vector<std::string>{ended.path});
    EXPECT_FALSE(fs::exists(ended.path));
    EXPECT_TRUE(fs::is_directory(unmarked / "cache"));
    EXPECT_TRUE(fs::exists(fs::path(live.path) / "file"));
    EXPECT_TRUE(fs::is_symlink(s.root / "duvarel-profile-Link01"));
    EXPECT_TRUE(fs::exists(s.root / "target" / "file"));
    EXPECT_TRUE(fs::is_regular_file(s.root / "duvarel-profile-File01"));
    for (const fs::path& p : other_names) EXPECT_TRUE(fs::is_directory(p)) << p;
    if (nobody) {
        EXPECT_TRUE(fs::is_directory(others));
    }

    // once its client has removed it, nothing more goes
    remove_session_folder(live);
    EXPECT_EQ(remove_left_over_session_folders(parent), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(s.root / "target" / "file"));
    EXPECT_EQ(remove_left_over_session_folders((s.root / "missing").string()), std::vector<std::string>{});
}

}  // namespace
}  // namespace duvarel
