#include <gtest/gtest.h>

#include "lib/updater/package_manager.h"

namespace duvarel {
namespace {

TEST(UpdateRoute, PackageManagerOnlyForThePackageWithItsSourceAndNeverInsideFlatpak) {
    struct Case {
        std::optional<std::string> bundle;
        bool source, flatpak;
        UpdateRoute route;
    } cases[] = {
        {"deb", true, false, UpdateRoute::PackageManager},
        {"deb", false, false, UpdateRoute::Itself},  // a .deb installed by hand, or its source deleted
        {std::nullopt, true, false,
         UpdateRoute::Itself},  // a build from source on a machine with the package
        {"rpm", true, false, UpdateRoute::Itself},
        {"deb", true, true, UpdateRoute::ManagedElsewhere},
        {std::nullopt, false, true, UpdateRoute::ManagedElsewhere},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(update_route({c.bundle, c.source, c.flatpak}), c.route)
            << c.bundle.value_or("-") << " " << c.source << " " << c.flatpak;
    }
}

TEST(UpdateRoute, FlatpakIsKnownByItsVariableOrItsInfoFile) {
    struct Case {
        bool variable, file, inside;
    } cases[] = {{true, true, true}, {true, false, true}, {false, true, true}, {false, false, false}};
    for (const Case& c : cases) {
        auto env = [&](const char* name) -> std::optional<std::string> {
            if (c.variable && std::string(name) == "FLATPAK_ID") return "com.duvarel.desktop";
            return std::nullopt;
        };
        auto exists = [&](const std::string& path) { return c.file && path == "/.flatpak-info"; };
        EXPECT_EQ(running_in_flatpak(env, exists), c.inside) << c.variable << c.file;
    }
}

TEST(AptUpgrade, RefreshesTheStudiosSourceAloneThenUpgradesOnlyTheClientToTheOfferedVersion) {
    auto commands = apt_upgrade_commands("/etc/apt/sources.list.d/duvarel.sources", "duvarel", "1.2.0");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0],
              (std::vector<std::string>{"/usr/bin/apt-get", "update", "--error-on=any", "-o",
                                        "Dir::Etc::sourcelist=/etc/apt/sources.list.d/duvarel.sources", "-o",
                                        "Dir::Etc::sourceparts=-", "-o", "APT::Get::List-Cleanup=0"}));
    EXPECT_EQ(commands[1],
              (std::vector<std::string>{"/usr/bin/apt-get", "install", "--only-upgrade", "--yes",
                                        "--no-install-recommends", "-o",
                                        "Dir::Etc::sourcelist=/etc/apt/sources.list.d/duvarel.sources", "-o",
                                        "Dir::Etc::sourceparts=-", "duvarel=1.2.0"}));
}

TEST(AptUpgrade, OnePasswordPromptForBothRunsUnlessRoot) {
    EXPECT_EQ(apt_handover_command("/usr/games/duvarel", "1.2.0", false),
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/games/duvarel", "--apt-upgrade", "1.2.0"}));
    EXPECT_TRUE(apt_handover_command("/usr/games/duvarel", "1.2.0", true).empty());
}

TEST(AptUpgrade, UpgradeModeTakesExactlyTheOptionAndAPlainVersion) {
    EXPECT_EQ(apt_upgrade_request({"--apt-upgrade", "1.2.0"}), "1.2.0");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {"--apt-upgrade"},
             {"--apt-upgrade", "1.2.0", "extra"},
             {"--other", "1.2.0"},
             {"--apt-upgrade", ""},
             {"--apt-upgrade", "1.2"},
             {"--apt-upgrade", "1.2.0-rc.1"},  // Debian would read "rc.1" as a revision of 1.2.0
             {"--apt-upgrade", "1.2.0+build"},
             {"--apt-upgrade", "--reinstall"},
             {"--apt-upgrade", "1.2.0 duvarel"},
             {"--apt-upgrade", "*"},
         }) {
        EXPECT_FALSE(apt_upgrade_request(args)) << (args.size() > 1 ? args[1] : "");
    }
    EXPECT_FALSE(upgrade_through_package_manager("/usr/games/duvarel", "1.2.0-rc.1"));
}

TEST(AptUpgrade, RunsProgramsByFullPathAndReportsTheirEnd) {
    EXPECT_TRUE(run_and_wait({"/bin/true"}));
    EXPECT_EQ(run_and_wait({"/bin/sh", "-c", "exit 100"}).error(),
              "the package installer failed (exit status 100)");
    EXPECT_EQ(run_and_wait({"/bin/sh", "-c", "kill -9 $$"}).error(),
              "the package installer failed (exit status 137)");
    EXPECT_FALSE(run_and_wait({"true"}));  // never looked up in PATH
    EXPECT_FALSE(run_and_wait({}));
    EXPECT_FALSE(run_and_wait({"/nonexistent/apt-get"}));
}

}  // namespace
}  // namespace duvarel
