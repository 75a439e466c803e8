// Linux only: the platform's own rules of lib/core/system_posix.cpp.
#include <gtest/gtest.h>

#include "lib/core/system.h"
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

}  // namespace
}  // namespace duvarel
