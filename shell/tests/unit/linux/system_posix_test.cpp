// Linux only: the platform's own rules of lib/core/system_posix.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/core/system.h"
#include "lib/updater/manifest_trust.h"
#include "lib/updater/update_switch.h"
#include "test_support.h"

namespace duvarel {
namespace {

TEST(PosixSystem, MarkerPathAndCacheFolder) {
    EXPECT_EQ(update_marker_path("/srv/data"), "/srv/data/Duvarel/desktop-sem-atualizacao");
    // A trailing slash on the data folder must not double the separator.
    EXPECT_EQ(update_marker_path("/srv/data/"), "/srv/data/Duvarel/desktop-sem-atualizacao");

    // The environment belongs to the whole process, so both values are saved here and put back at
    // the end for the tests that follow.
    auto cache = environment_variable("XDG_CACHE_HOME");
    auto home = environment_variable("HOME");
    tests::set_environment("XDG_CACHE_HOME", "/srv/cache");
    EXPECT_EQ(user_cache_folder(), "/srv/cache");
    // An empty variable counts as unset, so the folder falls back to .cache under HOME.
    tests::set_environment("XDG_CACHE_HOME", "");
    tests::set_environment("HOME", "/home/ana");
    EXPECT_EQ(user_cache_folder(), "/home/ana/.cache");
    tests::set_environment("XDG_CACHE_HOME", cache);
    tests::set_environment("HOME", home);
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A link planted where a state file's temporary file used to go (and one planted at the file's
// own name) sends nothing of the client's to the link's target: the state file becomes a file of
// the client's own, the player's other file stays as it was, and no temporary file is left.
TEST(PosixSystem, StateFilesAreWrittenThroughNoPlantedLink) {
    namespace fs = std::filesystem;
    for (const char* name : {".window-state.json", kUpdateStateFile}) {
        for (bool at_the_file : {false, true}) {
            SCOPED_TRACE(std::string(name) + (at_the_file ? ": a link at the file" : ": a link at .tmp"));
            fs::path folder = tests::fresh_test_folder("duvarel-replace");
            fs::path victim = folder / "notes.txt", file = folder / name;
            std::ofstream(victim) << "the player's own";
            if (at_the_file) {
                fs::create_symlink(victim, file);
            } else {
                std::ofstream(file) << "{}";
                fs::create_symlink(victim, folder / (std::string(name) + ".tmp"));
            }
            ASSERT_TRUE(replace_file(file.string(), "{\"state\": 1}\n"));
            EXPECT_EQ(read_all(victim), "the player's own");
            EXPECT_FALSE(fs::is_symlink(file));
            EXPECT_EQ(read_all(file), "{\"state\": 1}\n");
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
            EXPECT_EQ(entries, at_the_file ? 2u : 3u) << "a temporary file was left";
            fs::remove_all(folder);
        }
    }
}

}  // namespace
}  // namespace duvarel
