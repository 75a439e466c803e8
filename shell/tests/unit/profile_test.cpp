#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/core/profile.h"
#include "lib/core/system.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Scratch {
    fs::path root = tests::fresh_test_folder("duvarel-profile");
    ~Scratch() {
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(root, ec)) {
            if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root);
    }
};

TEST(Profile, UsableFoldersAreMadeAndLeftAsTheyWere) {
    Scratch s;
    for (const char* user : {"p", "Jo\xc3\xa3o"}) {  // folder names are UTF-8
        SCOPED_TRACE(user);
        fs::path deep = s.root / utf8_path(user) / "data" / "com.duvarel.desktop";
        EXPECT_FALSE(unwritable_folder(path_utf8(deep)));
        EXPECT_TRUE(fs::is_directory(deep));
        std::ofstream(deep / "cookies.sqlite") << "login";
        EXPECT_FALSE(unwritable_folder(path_utf8(deep)));
        // nothing of the check stays behind, and what was there is untouched
        EXPECT_EQ(std::distance(fs::directory_iterator(deep), {}), 1);
        EXPECT_EQ(read(deep / "cookies.sqlite"), "login");
    }
}

TEST(Profile, WhatIsInTheWayIsNamedAndKept) {
    Scratch s;
    std::ofstream(s.root / "data") << "a file of the player's";
    const struct {
        const char* name;
        fs::path folder;
    } cases[] = {
        {"a file where the folder goes", s.root / "data"},
        {"a file where a parent goes", s.root / "data" / "com.duvarel.desktop"},
    };
    for (const auto& c : cases) {
        auto problem = unwritable_folder(c.folder.string());
        ASSERT_TRUE(problem) << c.name;
        EXPECT_EQ(problem->folder, c.folder.string()) << c.name;
        EXPECT_EQ(problem->reason, "Not a directory") << c.name;
        EXPECT_EQ(read(s.root / "data"), "a file of the player's") << c.name;
    }
    auto line = folder_problem_line(*unwritable_folder((s.root / "data").string()));
    EXPECT_NE(line.find((s.root / "data").string()), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(Profile, FolderWithoutWritePermission) {
    bool ran = tests::as_unprivileged_user([] {
        Scratch s;
        fs::create_directories(s.root / "locked");
        fs::permissions(s.root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        for (fs::path folder : {s.root / "locked", s.root / "locked" / "com.duvarel.desktop"}) {
            auto problem = unwritable_folder(folder.string());
            ASSERT_TRUE(problem) << folder;
            EXPECT_EQ(problem->reason, "Permission denied");
        }
    });
    if (!ran) GTEST_SKIP() << "Windows permission bits do not cover folders";
}

TEST(Profile, NoticeNamesEveryFolder) {
    EXPECT_EQ(profile_notice_text({}), "");
    std::string one = profile_notice_text({{"/home/p/.local/share/com.duvarel.desktop", "Not a directory"}});
    EXPECT_NE(one.find("Não foi possível gravar na pasta"), std::string::npos);
    EXPECT_NE(one.find("/home/p/.local/share/com.duvarel.desktop"), std::string::npos);
    std::string two = profile_notice_text({{"/d", "x"}, {"/c", "y"}});
    EXPECT_NE(two.find("nas pastas"), std::string::npos);
    EXPECT_NE(two.find("\n/d\n/c\n"), std::string::npos);
    EXPECT_NE(one.find("o seu login não será mantido"), std::string::npos);  // this time
}

TEST(Profile, SessionFolderParents) {
    const struct {
        const char* runtime;
        std::vector<std::string> parents;
    } cases[] = {{"", {"/tmp"}}, {"/run/user/1000", {"/run/user/1000", "/tmp"}}, {"/tmp", {"/tmp"}}};
    for (const auto& c : cases) EXPECT_EQ(session_folder_parents(c.runtime, "/tmp"), c.parents) << c.runtime;
}

// A tenth of the volume, at most 1 GiB in all; a volume of unknown size gets a tenth of 1 GiB.
TEST(Profile, SiteDataBound) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    struct Case {
        std::uint64_t capacity, bound;
    } cases[] = {{0, 1024 * kMiB / 10},
                 {64 * kMiB, 64 * kMiB / 10},
                 {10 * 1024 * kMiB, 1024 * kMiB},
                 {2048ull * 1024 * kMiB, 1024 * kMiB}};
    for (const Case& c : cases) {
        EXPECT_EQ(site_data_bound(c.capacity), c.bound) << c.capacity;
        EXPECT_DOUBLE_EQ(site_data_share(c.capacity) * static_cast<double>(kEngineQuotaVolumeBytes),
                         static_cast<double>(c.bound))
            << c.capacity;
    }
}

}  // namespace
}  // namespace duvarel
