#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "lib/core/system.h"
#include "lib/core/utf8.h"
#include "lib/updater/base64.h"
#include "lib/updater/install.h"
#include "lib/updater/minisign.h"
#include "lib/updater/package.h"
#include "lib/updater/update_flow.h"
#include "lib/updater/windows_installer.h"
#include "signer.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

// Offsets count from 0, so "aGV*bG8=" is refused for byte 42 at offset 3. In "aGVsbG9=" the last
// symbol '9' has the value 61, binary 111101, whose two low bits lie beyond the fifth byte and
// must be zero; '8' is 60 and passes. The symbol left over in "aGVsb" carries 6 bits and cannot
// fill a byte.
TEST(Base64, DecoderTexts) {
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVsbG8h", "hello!"},
        {"", ""},
        {"aGV*bG8=", "Invalid symbol 42, offset 3."},
        {"aGVsbG8", "Invalid padding"},
        {"aGVsbG8==", "Invalid padding"},
        {"aGVsb", "Invalid input length: 5"},
        {"aGVsbG9=", "Invalid last symbol 57, offset 6."},
        {"aG=sbG8=", "Invalid symbol 61, offset 2."},
        {"aGVs\nbG8=", "Invalid symbol 10, offset 4."},
    };
    for (const Case& c : cases) {
        auto r = base64_decode(c.text);
        EXPECT_EQ(r ? *r : r.error(), c.result) << c.text;
    }
    // the encoder pads as the decoder requires; every length of a short text comes back whole
    EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once: 3 leading bytes and 17 characters make 20. Cutting it at 0 to 20 bytes covers endings
    // with no, one and two padding signs.
    const std::string text = std::string("\0\xff\x80untrusted comment", 20);
    for (std::size_t n = 0; n <= text.size(); ++n) {
        auto back = base64_decode(base64_encode(text.substr(0, n)));
        EXPECT_TRUE(back && *back == text.substr(0, n)) << n;
    }
}

// The span borrows the string's memory and copies nothing, so the string must outlive it. A
// temporary, as in bytes("#!"), lasts to the end of the full expression, long enough for the call
// it is passed to.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The expected message shows which check refused a case. A version in the trusted comment must
// match the announced one: a leading v is ignored, a build suffix is not, and text that is no
// version number has to match letter for letter, so nightly is refused for Nightly. A comment
// without a version passes.
TEST(Minisign, VerifiesAndBindsTheVersion) {
    Signer signer('k'), other('o');
    const std::string data = "package";
    // The version is changed after signing and the case announces 1.2.1, so comparing versions
    // alone would accept it. Its refusal shows that the trusted comment is covered by a signature
    // too.
    const std::string tampered_comment = [&] {
        std::string s = signer.sign(data, "timestamp:1\tversion:1.2.0");
        s.replace(s.find("version:1.2.0"), 13, "version:1.2.1");
        return b64(s);
    }();
    struct Case {
        const char* name;
        std::string pubkey;
        // Decoded, the signature line holds 2 bytes of algorithm, 8 of key id and 64 of signature.
        // "Xy" with 72 bytes fills these 74 and is refused for its algorithm, while "EDabc" has 5
        // bytes and is refused as an encoding.
        std::string signature;  // Base64 of the file
        std::string version;
        std::string result;
    } cases[] = {
        {"prehashed, no version", signer.pubkey(), b64(signer.sign(data, "timestamp:1")), "1.2.0", "ok"},
        {"legacy", signer.pubkey(), b64(signer.sign(data, "x", false)), "1.2.0", "ok"},
        {"version matches", signer.pubkey(), b64(signer.sign(data, "t:1\tversion:v1.2.0")), "1.2.0", "ok"},
        {"version with build", signer.pubkey(), b64(signer.sign(data, "version:1.2.0+b")), "1.2.0",
         "The update was signed for version 1.2.0+b but the update endpoint announced version 1.2.0. "
         "The endpoint response may have been tampered with to force installing a different release."},
        {"other version", signer.pubkey(), b64(signer.sign(data, "version:1.2.1")), "1.2.0",
         "The update was signed for version 1.2.1 but the update endpoint announced version 1.2.0. "
         "The endpoint response may have been tampered with to force installing a different release."},
        {"not semver, same text", signer.pubkey(), b64(signer.sign(data, "version:nightly")), "nightly",
         "ok"},
        {"not semver, other text", signer.pubkey(), b64(signer.sign(data, "version:nightly")), "Nightly",
         "The update was signed for version nightly but the update endpoint announced version Nightly. "
         "The endpoint response may have been tampered with to force installing a different release."},
        {"altered comment", signer.pubkey(), tampered_comment, "1.2.1", "The signature verification failed"},
        {"other bytes", signer.pubkey(), b64(signer.sign("outro", "x")), "1.2.0",
         "The signature verification failed"},
        {"other key id", signer.pubkey(), b64(other.sign(data, "x")), "1.2.0",
         "The signature was created with a different key than the one provided"},
        {"same id, other key", signer.pubkey(), b64(other.sign(data, "x", true, signer.key_id)), "1.2.0",
         "The signature verification failed"},
        {"bad base64", signer.pubkey(), "****", "1.2.0", "Invalid symbol 42, offset 0."},
        {"not UTF-8", signer.pubkey(), b64("\xff\xfe"), "1.2.0",
         "failed to decode base64 signature `//4=`: the decoded text is not UTF-8; make sure it is valid "
         "base64. A signature must be the contents of the `.sig` file produced by the packaging step, as a "
         "string"},
        {"missing lines", signer.pubkey(), b64("untrusted comment: x\n"), "1.2.0",
         "Invalid encoding in minisign data"},
        {"no trusted comment", signer.pubkey(),
         b64(signer.sign(data, "x").substr(0, signer.sign(data, "x").find("trusted comment"))), "1.2.0",
         "Invalid encoding in minisign data"},
        {"short signature line", signer.pubkey(),
         b64("c\n" + b64("EDabc") + "\ntrusted comment: x\n" + b64(std::string(64, 'g')) + "\n"), "1.2.0",
         "Invalid encoding in minisign data"},
        {"other algorithm", signer.pubkey(),
         b64("c\n" + b64("Xy" + std::string(72, 'a')) + "\ntrusted comment: x\n" + b64(std::string(64, 'g')) +
             "\n"),
         "1.2.0", "This signature algorithm is not supported by this implementation"},
        {"bad key", "AAAA", b64(signer.sign(data, "x")), "1.2.0", "Invalid encoding in minisign data"},
        {"key of another algorithm", b64("c\n" + b64("Xd" + std::string(40, 'a')) + "\n"),
         b64(signer.sign(data, "x")), "1.2.0",
         "This signature algorithm is not supported by this implementation"},
    };
    for (const Case& c : cases) {
        Status s = verify_minisign(bytes(data), c.pubkey, c.signature, c.version);
        EXPECT_EQ(s ? "ok" : s.error(), c.result) << c.name;
    }
}

// The kind tells failures apart without reading the message. Text that is not Base64 and Base64
// that holds no minisign file share Encoding, while a foreign key, other data and another version
// each have their own kind.
TEST(Minisign, ErrorsCarryTheirKind) {
    Signer signer('k'), other('o');
    const std::string data = "package";
    struct Case {
        const char* name;
        std::string signature;
        ErrorKind kind;
    } cases[] = {
        {"not Base64", "****", ErrorKind::Encoding},
        {"not minisign", b64("untrusted comment: x\n"), ErrorKind::Encoding},
        {"other key", b64(other.sign(data, "x")), ErrorKind::WrongKey},
        {"other bytes", b64(signer.sign("outro", "x")), ErrorKind::BadSignature},
        {"other version", b64(signer.sign(data, "version:1.2.1")), ErrorKind::SignedVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status s = verify_minisign(bytes(data), signer.pubkey(), c.signature, "1.2.0");
        EXPECT_FALSE(s);
        EXPECT_EQ(s.error_kind(), c.kind);
    }
    EXPECT_EQ(package_kind(bytes("#!")).error_kind(), ErrorKind::PackageFormat);
    EXPECT_EQ(create_update_folder("/missing/missing", "D", "1", UpdaterLimits{}).error_kind(),
              ErrorKind::System);
}

// The kind comes from the content, not from a file name. The ZIP marker may stand further in:
// "PK00" alone is refused, but followed by "PK\x03\x04" at offset 4 it is a ZIP. An ar archive
// counts as deb when its first member is debian-binary.
TEST(Package, KindsFromFirstBytes) {
    struct Case {
        std::string bytes;
        const char* kind;
    } cases[] = {
        {"MZ\x90", "nsis"},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "msi"},
        {std::string("PK\x03\x04", 4), "zip"},
        {std::string("PK\x05\x06", 4), "zip"},
        {std::string("PK\x07\x08", 4), "zip"},
        {std::string("PK00PK\x03\x04", 8), "zip"},
        {std::string("PK00", 4), "invalid updater binary format"},
        {"M", "invalid updater binary format"},
        {"", "invalid updater binary format"},
        {"#!/bin/sh", "invalid updater binary format"},
        {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n", "deb"},
        {"!<arch>\nlibfoo.o", "invalid updater binary format"},  // an ar archive that is no package
    };
    for (const Case& c : cases) {
        auto k = package_kind(bytes(c.bytes));
        // The error comes first, since k may be dereferenced only when it holds a kind. ZIP is
        // what remains at the end, so a new kind would read as zip here until it gets its own
        // branch.
        std::string got = !k                        ? k.error()
                          : *k == PackageKind::Nsis ? "nsis"
                          : *k == PackageKind::Msi  ? "msi"
                          : *k == PackageKind::Deb  ? "deb"
                                                    : "zip";
        EXPECT_EQ(got, c.kind) << c.bytes;
    }
    EXPECT_EQ(installer_file_name("Duvarel", "1.2.0", PackageKind::Nsis), "Duvarel-1.2.0-installer.exe");
    EXPECT_EQ(installer_file_name("Duvarel", "1.2.0", PackageKind::Msi), "Duvarel-1.2.0-installer.msi");
    EXPECT_EQ(installer_file_name("Duvarel", "1.2.0", PackageKind::Deb), "Duvarel-1.2.0-installer.deb");
    // the system's installer, through its privilege prompt unless already root
    EXPECT_EQ(system_package_command("/tmp/a b/Duvarel-1.2.0-installer.deb", false).argv,
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes",
                                        "--no-install-recommends", "/tmp/a b/Duvarel-1.2.0-installer.deb"}));
    // With true, for already root, pkexec drops out and apt-get becomes argv[0]. The path is one
    // element of argv in both forms, so a space in it needs no quoting.
    EXPECT_EQ(system_package_command("/tmp/p.deb", true).argv,
              (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes", "--no-install-recommends",
                                        "/tmp/p.deb"}));
}

// 126 and 127 have a meaning of their own only with pkexec in between, which returns them itself
// for a dismissed prompt and for missing authorization. The same 126 without pkexec is an ordinary
// failure of the installer.
TEST(Install, SystemInstallerOutcomes) {
    struct Case {
        int exit_status;
        bool through_pkexec;
        const char* result;
    } cases[] = {
        {0, true, "ok"},
        {126, true, "declined"},                             // the prompt dismissed: no failure
        {127, true, "the installation was not authorized"},  // could not authenticate
        {126, false, "the package installer failed (exit status 126)"},
        {100, true, "the package installer failed (exit status 100)"},
        {137, false, "the package installer failed (exit status 137)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit_status);
        Status s = system_installer_outcome(c.exit_status, c.through_pkexec);
        EXPECT_EQ(s ? "ok" : s.error_kind() == ErrorKind::Declined ? "declined" : s.error(), c.result);
    }
}

TEST(Package, UpdateFolderNames) {
    fs::path parent = tests::fresh_test_folder("duvarel-folders");
    auto a = create_update_folder(parent, "Duvarel", "1.2.0", UpdaterLimits{});
    auto b = create_update_folder(parent, "Duvarel", "1.2.0", UpdaterLimits{});
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    std::string name = a->filename().string();
    // This has to end the test on failure: with a name shorter than 6 characters, name.size() - 6
    // below would wrap around and substr would throw.
    ASSERT_EQ(name.size(), std::string("Duvarel-1.2.0-updater-").size() + 6);
    EXPECT_EQ(name.rfind("Duvarel-1.2.0-updater-", 0), 0u);
    for (char c : name.substr(name.size() - 6))
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_EQ(create_update_folder(parent / "nothing", "D", "1", UpdaterLimits{}).error(),
              tests::missing_parent_error());
    fs::remove_all(parent);
}

TEST(Package, LeftoverUpdateFoldersOfTheProductAreRemoved) {
    fs::path parent = tests::fresh_test_folder("duvarel-leftovers");
    auto made = create_update_folder(parent, "Duvarel", "1.1.0", UpdaterLimits{});
    ASSERT_TRUE(made);
    std::ofstream(*made / "Duvarel-1.1.0-installer.exe") << "MZ";
    const std::vector<std::string> kept = {
        "Duvarel-1.1.0-updater-Ab12C",   // too short
        "Duvarel-1.1.0-updater-Ab12C!",  // not of the folder's alphabet
        "Outro-1.1.0-updater-Ab12Cd",    // another product's
        "Duvarel-x-updater-Ab12Cd",      // no version
        "Duvarel-1.1.0-updater-file12",  // a file, not a folder
        "notas",
    };
    for (const std::string& name : kept) {
        if (name.find("file") != std::string::npos)
            std::ofstream(parent / name) << "x";
        else
            fs::create_directories(parent / name);
    }
    fs::create_directories(parent / "Duvarel-2.0.0-rc.1-updater-zz99ZZ" / "sub");
    remove_leftover_update_folders(parent, "Duvarel");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(parent))
        left.push_back(path_utf8(entry.path().filename()));
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    fs::remove_all(parent);
}

// For NSIS an argument is quoted when it is empty, holds a space or tab, or starts with a slash
// and could be read as a switch. Backslashes are doubled only before a quote: in "a b\" the
// closing quote follows the last one, so it is doubled, while "x\" needs no quotes and stays as it
// is.
TEST(InstallerCommand, EscapingRules) {
    struct Case {
        const char* arg;
        const char* nsis;
        // For MSI the quotes are written twice, because the text lands inside the quoted value of
        // LAUNCHAPPARGS. A quote within the argument therefore becomes four. In "--x=a b" only the
        // part after the equals sign is enclosed, and a tab alone brings no quotes.
        const char* msi;
    } cases[] = {
        {"simples", "simples", "simples"},
        {"", "\"\"", "\"\"\"\""},
        {"--x=a b", "\"--x=a b\"", "--x=\"\"a b\"\""},
        {"a b", "\"a b\"", "\"\"a b\"\""},
        {"a\tb", "\"a\tb\"", "a\tb"},
        {"/path", "\"/path\"", "/path"},
        {"diz\"oi\"", "diz\\\"oi\\\"", "\"\"diz\"\"\"\"oi\"\"\"\"\"\""},
        {"c:\\x\\\"y", "c:\\x\\\\\\\"y", "\"\"c:\\x\\\"\"\"\"y\"\""},
        {"a b\\", "\"a b\\\\\"", "\"\"a b\\\"\""},
        {"x\\", "x\\", "x\\"},
        {"-k=\"v\"", "-k=\\\"v\\\"", "-k=\"\"\"\"\"\"v\"\"\"\"\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nsis_escape(c.arg), c.nsis) << c.arg;
        EXPECT_EQ(msi_escape(c.arg), c.msi) << c.arg;
    }
    // A byte that is not UTF-8 becomes U+FFFD, the bytes EF BF BD, and the space still brings the
    // quotes.
    EXPECT_EQ(msi_escape("a\xff b"), "\"\"a\xEF\xBF\xBD b\"\"");
}

// For NSIS, passive gives /P and quiet gives /S, both with /R when relaunching, while basicUi
// gives neither of them and no /R. Without a relaunch /R, /ARGS and the arguments are left out,
// even if the list holds some.
TEST(InstallerCommand, CommandLines) {
    const std::string exe = "C:\\Temp\\Duvarel-1.2.0-updater-aB3dE9\\Duvarel-1.2.0-installer.exe";
    // The first element is the program itself and is not passed on, so this list has no arguments
    // and yields a bare /ARGS.
    const std::vector<std::string> none = {"C:\\Duvarel\\duvarel.exe"};
    const std::vector<std::string> one = {"C:\\Duvarel\\duvarel.exe", "--x=a b"};
    EXPECT_EQ(nsis_command(exe, "passive", true, none).parameters, "/P /UPDATE /R /ARGS");
    EXPECT_EQ(nsis_command(exe, "passive", true, none).program, exe);
    EXPECT_EQ(nsis_command(exe, "passive", true, one).parameters, "/P /UPDATE /R /ARGS \"--x=a b\"");
    EXPECT_EQ(nsis_command(exe, "quiet", true, none).parameters, "/S /UPDATE /R /ARGS");
    EXPECT_EQ(nsis_command(exe, "basicUi", true, none).parameters, "/UPDATE /ARGS");
    EXPECT_EQ(nsis_command(exe, "passive", false, one).parameters, "/P /UPDATE");

    const std::string msi = "C:\\Temp\\x\\Duvarel-1.2.0-installer.msi";
    auto m = msi_command(msi, "passive", true, one, std::string("C:\\Windows"));
    EXPECT_EQ(m.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(m.parameters, "/i \"" + msi +
                                "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                "LAUNCHAPPARGS=\"--x=\"\"a b\"\"\"");
    EXPECT_EQ(msi_command(msi, "quiet", true, none, std::nullopt).program,
              "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi_command(msi, "quiet", true, none, std::nullopt).parameters,
              "/i \"" + msi + "\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(msi_command(msi, "basicUi", false, none, std::string()).parameters,
              "/i \"" + msi + "\" /qb+ /promptrestart");
}

TEST(InstallerCommand, SplitsParametersAsWindowsDoes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_windows_command_line("/P /UPDATE /R /ARGS"), (V{"/P", "/UPDATE", "/R", "/ARGS"}));
    EXPECT_EQ(split_windows_command_line("/ARGS \"--x=a b\""), (V{"/ARGS", "--x=a b"}));
    // Escaping and splitting are checked against each other: the two escaped texts, joined by a
    // space, come back as the original arguments, backslashes and quote included.
    EXPECT_EQ(split_windows_command_line(nsis_escape("c:\\x\\\"y") + " " + nsis_escape("a b\\")),
              (V{"c:\\x\\\"y", "a b\\"}));
    EXPECT_EQ(split_windows_command_line("  a\t\"\" b  "), (V{"a", "", "b"}));
    EXPECT_EQ(split_windows_command_line(""), V{});
}

// ShellExecuteW reports failure as a value of 32 or less. Codes that are also system error
// numbers, such as 2 and 5, get the system's text and the number, 26 and others have a fixed text,
// and 1 and 12 fall back to the bare code.
TEST(InstallerCommand, ShellExecuteTexts) {
    auto sys = [](int n) { return "text " + std::to_string(n); };
    struct Case {
        long code;
        const char* text;
    } cases[] = {
        {0, "the system is out of memory or resources"},
        {2, "text 2 (os error 2)"},
        {3, "text 3 (os error 3)"},
        {5, "text 5 (os error 5)"},
        {8, "text 8 (os error 8)"},
        {11, "text 11 (os error 11)"},
        {26, "a sharing violation occurred"},
        {27, "no application is associated with the installer"},
        {31, "no application is associated with the installer"},
        {28, "the DDE transaction failed"},
        {30, "the DDE transaction failed"},
        {32, "the specified DLL was not found"},
        {1, "ShellExecuteW failed with code 1"},
        {12, "ShellExecuteW failed with code 12"},
    };
    for (const Case& c : cases) EXPECT_EQ(shell_execute_error_text(c.code, sys), c.text) << c.code;
}

// A header that is no plain number gives no length. 18446744073709551615 is the largest 64-bit
// value, and one more is refused instead of wrapping to 0. A leading plus is accepted; a plus
// without digits, a minus, or a blank among or after the digits is not.
TEST(Download, ContentLength) {
    struct Case {
        std::optional<std::string> header;
        std::optional<std::uint64_t> length;
    } cases[] = {
        {"1234", 1234},
        {"+7", 7},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"1\t", std::nullopt},
        {"\xC3\xA9", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_content_length(c.header), c.length) << c.header.value_or("<none>");
}

// Stores the bytes as a download would, then checks and installs them.
Status install_bytes(const UpdateRecord& record, const std::string& package, const UpdaterHost& host) {
    // The span borrows from the caller's string, which outlives the call. Each step returns its
    // own failure and keeps the later ones from running.
    auto stored = store_package(record, bytes(package), host.temp_dir, host.limits);
    if (!stored) return stored.failure();
    // The stored package is moved in, so stored must not be used after this line; only the
    // verified result goes on to be installed.
    auto verified = verify_package(record, std::move(*stored));
    if (!verified) return verified.failure();
    return install_package(record, *verified, host);
}

// The expected bound is the floor plus one second for each full KiB, up to the cap: 1024 * 1000
// bytes give 600 + 1000 = 1600. One byte less than (14400 - 600) * 1024 gives 14399, and that size
// itself reaches 14400.
TEST(Download, TotalBoundFollowsTheAnnouncedSize) {
    UpdaterLimits limits;  // floor 10 min, 1 KiB/s, cap 4 h
    struct Case {
        std::optional<std::uint64_t> announced;
        long seconds;
    } cases[] = {
        {std::nullopt, 4 * 3600},  // no length: the cap
        {0, 600},                  // the floor
        {1023, 600},               // less than a second at the low-speed limit
        {1024 * 1000, 1600},       // floor + 1000 s
        {(4 * 3600 - 600) * 1024ull - 1, 4 * 3600 - 1},
        {(4 * 3600 - 600) * 1024ull, 4 * 3600},  // reaches the cap
        {512ull << 20, 4 * 3600},                // the largest package: capped
        {UINT64_MAX, 4 * 3600},                  // no wrap-around
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced ? std::to_string(*c.announced) : "none");
        EXPECT_EQ(download_bound_seconds(limits, c.announced), c.seconds);
    }
    limits.download_floor_seconds = 3;  // the test builds' shorter bounds
    limits.download_cap_seconds = 8;
    EXPECT_EQ(download_bound_seconds(limits, 100ull << 20), 8);
    EXPECT_EQ(download_bound_seconds(limits, 2048), 5);
}

// Four runs share one record and one host: a refused launch, an accepted one, a target that cannot
// start the package, and a signature for another version. The counter and the flag carry over
// between runs, so they are reset where a later check needs them at their starting value.
TEST(Install, RefusedLaunchRemovesTheFolderAndNamesTheCode) {
    Signer signer('k');
    const std::string package = "MZ stand-in";
    fs::path temp = tests::fresh_test_folder("duvarel-install");
    UpdateRecord record;
    record.version = "1.2.0";
    record.product_name = "Duvarel";
    record.install_mode = "passive";
    // The relaunch setting is left at its default, and the /R and /ARGS expected below show that
    // this default asks for a relaunch.
    record.args = {"duvarel", "--x=a b"};
    record.pubkey = signer.pubkey();
    record.signature = b64(signer.sign(package, "version:1.2.0"));
    int cleanups = 0;
    ProgramStart seen;
    bool launched = false;
    UpdaterHost host;
    host.exit_cleanup = [&] { ++cleanups; };
    host.start_installer = [&](const ProgramStart& p) -> Status {
        seen = p;
        return Error{"Exec format error (os error 8)", ErrorKind::System};
    };
    host.end_process = [&] { launched = true; };
    host.temp_dir = temp;
    host.target = "windows";

    Status s = install_bytes(record, package, host);
    EXPECT_EQ(s.error(), "Exec format error (os error 8)");
    EXPECT_EQ(cleanups, 0);  // the window stays until an installer runs
    EXPECT_FALSE(launched);
    // The program, four switches and one argument make 6. A failure must end the test here,
    // because the lines below index the list and step past its first element.
    ASSERT_EQ(seen.argv.size(), 6u);
    EXPECT_NE(seen.argv[0].find("Duvarel-1.2.0-updater-"), std::string::npos);
    EXPECT_EQ(std::vector<std::string>(seen.argv.begin() + 1, seen.argv.end()),
              (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--x=a b"}));
    EXPECT_TRUE(fs::is_empty(temp));  // the folder is gone again

    host.start_installer = [&](const ProgramStart&) { return ok_status(); };
    EXPECT_TRUE(install_bytes(record, package, host));
    EXPECT_TRUE(launched);
    EXPECT_EQ(cleanups, 1);
    EXPECT_FALSE(fs::is_empty(temp));  // the installer's folder stays for it
    // The accepted run left its folder behind, so the parent is removed and created anew;
    // otherwise the emptiness checks below would fail.
    fs::remove_all(temp);
    fs::create_directories(temp);

    // Linux starts no Windows installer: refused before anything is launched
    host.target = "linux";
    launched = false;
    s = install_bytes(record, package, host);
    EXPECT_EQ(s.error(), "the installer in the update cannot be started on linux");
    EXPECT_EQ(s.error_kind(), ErrorKind::CannotStart);
    EXPECT_FALSE(launched);
    EXPECT_TRUE(fs::is_empty(temp));
    // Back to windows, so that the next refusal can come only from the signed version and not from
    // the target.
    host.target = "windows";

    // a signature for another version: nothing is laid out, nothing starts
    record.signature = b64(signer.sign(package, "version:1.2.1"));
    cleanups = 0;
    s = install_bytes(record, package, host);
    EXPECT_EQ(s.error().rfind("The update was signed for version 1.2.1", 0), 0u);
    EXPECT_EQ(s.error_kind(), ErrorKind::SignedVersion);
    EXPECT_EQ(cleanups, 0);
    EXPECT_TRUE(fs::is_empty(temp));
    fs::remove_all(temp);
}

// On Windows the plan holds the installer's own command line, whose parameter text is handed over as
// it is; argv holds what the installer will see in it.
TEST(Install, WindowsPlanHoldsTheInstallersOwnCommandLine) {
    fs::path temp = tests::fresh_test_folder("duvarel-plan");
    UpdateRecord record;
    record.version = "1.2.0";
    record.product_name = "Duvarel";
    record.install_mode = "passive";
    record.relaunch = true;
    record.args = {"duvarel", "--x=a b", "/path"};
    struct Case {
        const char* name;
        std::string package;
        std::string program;     // its end
        std::string parameters;  // "{}" stands for the installer's path
    } cases[] = {
        {"nsis", "MZ stand-in", "-installer.exe", "/P /UPDATE /R /ARGS \"--x=a b\" \"/path\""},
        {"msi", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 stand-in", 17), "\\System32\\msiexec.exe",
         "/i \"{}\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--x=\"\"a b\"\" /path\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = store_package(record, bytes(c.package), temp, UpdaterLimits{});
        ASSERT_TRUE(stored);
        auto plan = lay_out_installer(record, *stored, "windows", false, UpdaterLimits{});
        ASSERT_TRUE(plan) << plan.error();
        std::string parameters = c.parameters;
        // The installer's path holds the folder's changing suffix and is known only after the
        // layout, so it is filled in here. The NSIS text has no placeholder and stays as it is.
        if (auto at = parameters.find("{}"); at != std::string::npos)
            parameters.replace(at, 2, path_utf8(plan->installer));
        ASSERT_FALSE(plan->start.argv.empty());
        EXPECT_TRUE(plan->start.argv[0].ends_with(c.program)) << plan->start.argv[0];
        EXPECT_EQ(plan->start.windows_parameters, parameters);
        // The expected argv is derived from the parameter text, so the two forms in the plan have
        // to say the same thing.
        std::vector<std::string> argv = {plan->start.argv[0]};
        for (std::string& a : split_windows_command_line(parameters)) argv.push_back(a);
        EXPECT_EQ(plan->start.argv, argv);
        remove_update_folder(plan->folder, record.product_name, record.version);
    }
    EXPECT_TRUE(fs::is_empty(temp));
    fs::remove_all(temp);
}

}  // namespace
}  // namespace duvarel

namespace duvarel {
namespace {

TEST(Package, WhatLinuxCanStart) {
    struct Case {
        // The ELF text is written in two pieces because a hexadecimal escape takes in all hex
        // digits that follow, so "\x7FELF" would swallow the E.
        std::string head;
        bool linux;
    } cases[] = {
        {"\x7F"
         "ELF\x02",
         true},
        {"#!/bin/sh", true},
        {"MZ\x90", false},
        {"\xD0\xCF\x11\xE0", false},
        {"", false},
        {"PK\x03\x04", false},
    };
    for (const Case& c : cases) {
        std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(c.head.data()),
                                           c.head.size());
        // Linux takes ELF programs and scripts that start with #!, and refuses the other heads
        // here, the empty one included. For windows the answer is true for each of them, so a true
        // there says nothing about the format.
        EXPECT_EQ(can_start_installer(head, "linux"), c.linux) << c.head;
        EXPECT_TRUE(can_start_installer(head, "windows")) << c.head;
    }
}

TEST(Text, BoundedQuotes) {
    EXPECT_EQ(bounded_text("curto", 10), "curto");
    EXPECT_EQ(bounded_text(std::string(20, 'a'), 5), "aaaaa...");
    EXPECT_EQ(bounded_text("ação", 2), "a...");  // never half a character
    EXPECT_EQ(bounded_text("ação", 3), "aç...");
    // the failure notice quotes 600 bytes of the error: exactly those whole, one byte more cut
    const std::string error(600, 'e');
    EXPECT_NE(update_failure_notice(error, UpdaterLimits{}).message.find("(" + error + ")"),
              std::string::npos);
    EXPECT_NE(update_failure_notice(error + "f", UpdaterLimits{}).message.find("(" + error + "...)"),
              std::string::npos);
}

}  // namespace
}  // namespace duvarel
