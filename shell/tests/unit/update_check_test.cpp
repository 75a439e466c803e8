#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "lib/updater/check.h"
#include "lib/updater/http.h"
#include "lib/updater/update_switch.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

TEST(UpdateSwitch, ConfigurationVariableAndMarkerDecideInOrder) {
    fs::path root = tests::fresh_test_folder("duvarel-switch");
    fs::create_directories(root / "file" / "Duvarel");
    std::ofstream(root / "file" / "Duvarel" / "desktop-sem-atualizacao");
    fs::create_directories(root / "folder" / "Duvarel" / "desktop-sem-atualizacao");
    fs::create_directories(root / "extension" / "Duvarel");
    std::ofstream(root / "extension" / "Duvarel" / "desktop-sem-atualizacao.txt");
    fs::create_directories(root / "link" / "Duvarel");
    // links where the system makes them (not under wine)
    std::error_code no_links;
    fs::create_symlink(root / "nothing", root / "link" / "Duvarel" / "desktop-sem-atualizacao", no_links);
    fs::create_directories(root / "loop");
    if (!no_links)
        fs::create_symlink(root / "loop" / "Duvarel", root / "loop" / "Duvarel");  // cannot be examined
    std::ofstream(root / "file-on-the-way");

    struct Case {
        const char* name;
        bool enabled;
        std::map<std::string, std::string> env;
        bool allowed;
    } cases[] = {
        {"all clear", true, {}, true},
        {"disabled", false, {}, false},
        {"variable empty", true, {{kNoUpdateVariable, ""}}, false},
        {"variable 0", true, {{kNoUpdateVariable, "0"}}, false},
        {"marker file", true, {{"ProgramData", (root / "file").string()}}, false},
        {"marker folder", true, {{"ProgramData", (root / "folder").string()}}, false},
        {"marker with extension", true, {{"ProgramData", (root / "extension").string()}}, true},
        {"dangling link", true, {{"ProgramData", (root / "link").string()}}, false},
        {"loop of links", true, {{"ProgramData", (root / "loop").string()}}, false},
        {"a file on the way", true, {{"ProgramData", (root / "file-on-the-way").string()}}, true},
        {"no such folder", true, {{"ProgramData", (root / "nothing").string()}}, true},
        {"empty ProgramData", true, {{"ProgramData", ""}}, true},
    };
    for (const Case& c : cases) {
        const std::string case_name = c.name;
        if (no_links && (case_name == "dangling link" || case_name == "loop of links")) continue;
        int env_reads = 0, disk_reads = 0;
        auto env = [&](const char* name) -> std::optional<std::string> {
            ++env_reads;
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        std::vector<std::string> asked;
        auto exists = [&](const std::string& path) {
            ++disk_reads;
            asked.push_back(path);
            return marker_present(path);
        };
        EXPECT_EQ(update_check_allowed(c.enabled, env, exists), c.allowed) << c.name;
        if (!c.enabled) {
            EXPECT_EQ(env_reads + disk_reads, 0) << c.name;
        } else if (c.env.count(kNoUpdateVariable) == 0) {
            EXPECT_EQ(asked.front(), kMachineMarkerPath) << c.name;  // the administrator's place first
        }
    }
    // the process's own environment
    tests::set_environment(kNoUpdateVariable, "");
    EXPECT_FALSE(update_check_allowed(true));
    tests::set_environment(kNoUpdateVariable, std::nullopt);
    tests::set_environment("ProgramData", (root / "folder").string());
    EXPECT_FALSE(update_check_allowed(true));
    tests::set_environment("ProgramData", std::nullopt);
    fs::remove_all(root);
}

TEST(UpdateSwitch, MarkerPathJoin) {
    EXPECT_EQ(windows_path_join("C:\\ProgramData", "Duvarel"), "C:\\ProgramData\\Duvarel");
    EXPECT_EQ(windows_path_join("C:\\ProgramData\\", "Duvarel"), "C:\\ProgramData\\Duvarel");
    EXPECT_EQ(windows_path_join("C:/data/", "Duvarel"), "C:/data/Duvarel");
    EXPECT_EQ(windows_path_join(windows_path_join("D:\\", "Duvarel"), "desktop-sem-atualizacao"),
              "D:\\Duvarel\\desktop-sem-atualizacao");
}

TEST(SemVer, ParsesAndRejects) {
    struct Case {
        const char* text;
        const char* result;  // canonical form or error
    } cases[] = {
        {"1.2.3", "1.2.3"},
        {"1.0.0-beta.1+build.5", "1.0.0-beta.1+build.5"},
        {"1.0.0+001", "1.0.0+001"},
        {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
        {"", "empty string, expected a semver version"},
        {"1.0.0-", "empty identifier segment in pre-release identifier"},
        {"1.0.0+", "empty identifier segment in build metadata"},
        {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
        {"01.0.0", "invalid leading zero in major version number"},
        {"1.00.0", "invalid leading zero in minor version number"},
        {"1.0.0-01", "invalid leading zero in pre-release identifier"},
        {"1.0", "unexpected end of input while parsing patch version number"},
        {"1", "unexpected end of input while parsing minor version number"},
        {"1.0.0.0", "unexpected character '.' after patch version number"},
        {"1.a.0", "invalid character in minor version number"},
        {"1.0.0-é", "unexpected character in pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {" 1.0.0", "invalid character in major version number"},
    };
    for (const Case& c : cases) {
        auto v = parse_semver(c.text);
        EXPECT_EQ(v ? v->to_string() : v.error(), c.result) << c.text;
    }
}

TEST(SemVer, Precedence) {
    // each is lower than the next
    const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.0+a",      "1.0.0+b",       "1.0.1-beta.1",     "1.0.1",
                             "1.10.0",       "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        EXPECT_TRUE(*parse_semver(ordered[i]) < *parse_semver(ordered[i + 1]))
            << ordered[i] << " < " << ordered[i + 1];
    }
    EXPECT_TRUE(*parse_semver("1.0.0+a") == *parse_semver("1.0.0+a"));
    EXPECT_FALSE(*parse_semver("1.0.0+a") == *parse_semver("1.0.0+b"));
    EXPECT_EQ(strip_v_prefix("vv1.2.0"), "1.2.0");
}

TEST(Rfc3339, ParsesAndNamesTheProblem) {
    struct Case {
        const char* text;
        long long seconds;  // or -1 with an error
        const char* error;
    } cases[] = {
        {"2026-12-17T12:00:00Z", 1797508800, ""},
        {"2026-12-17t09:00:00.250-03:00", 1797508800, ""},
        {"2024-02-29T00:00:00+00:00", 1709164800, ""},
        {"2026-12-17T23:59:60Z", 1797551999, ""},
        {"2026-13-01T00:00:00Z", -1, "the 'month' component is out of range"},
        {"2025-02-29T00:00:00Z", -1, "the 'day' component is out of range"},
        {"2026-12-17 12:00:00Z", -1, "a character literal was not valid"},
        {"2026-12-17T12:00:00", -1, "the 'offset hour' component could not be parsed"},
        {"2026-12-17T24:00:00Z", -1, "the 'hour' component is out of range"},
        {"2026-12-17T12:00:00.Z", -1, "the 'subsecond' component could not be parsed"},
        {"2026-12-17T12:00:00Zx", -1, "unexpected trailing characters"},
        {"hoje", -1, "the 'year' component could not be parsed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        if (c.seconds >= 0) {
            EXPECT_TRUE(t) << t.error();
            if (t) {
                EXPECT_EQ(t->unix_seconds, c.seconds);
            }
        } else {
            EXPECT_FALSE(t);
            EXPECT_EQ(t.error(), c.error);
        }
    }
}

const BuildFacts kWindows{"1.0.0", "windows", "x86_64", "nsis"};

Updater windows_updater(std::vector<std::string> endpoints) {
    return *create_updater({std::move(endpoints), "key", "passive"}, kWindows, "Duvarel",
                           {"C:\\Duvarel\\duvarel.exe"}, true);
}

// An endpoint table: URL to (status, body) or a transport failure. `asked` gets the manifests asked
// for (the signature beside each one is asked for too).
ManifestFetch table(std::map<std::string, Result<FetchedAnswer>> answers,
                    std::vector<std::string>* asked = nullptr) {
    return [answers, asked](const std::string& url) -> Result<FetchedAnswer> {
        if (asked && !url.ends_with(kManifestSignatureSuffix)) asked->push_back(url);
        auto it = answers.find(url);
        if (it == answers.end()) return Error{"error sending request for url (" + url + ")"};
        return it->second;
    };
}

std::string check_text(const std::string& manifest, const BuildFacts& facts = kWindows) {
    Updater u = windows_updater({"https://a/"});
    u.facts = facts;
    auto r = check_for_update(u, table({{"https://a/", FetchedAnswer{200, manifest}}}), UpdaterLimits{});
    if (!r) return r.error();
    if (!*r) return "no update";
    return (*r)->version + " " + (*r)->download_url + " " + (*r)->signature;
}

TEST(Manifest, ShapesVersionsAndErrors) {
    const std::string platforms =
        R"("platforms": {"windows-x86_64": {"url": "https://d/w.exe", "signature": "sig"}})";
    struct Case {
        std::string manifest;
        std::string result;
    } cases[] = {
        {R"({"version": "1.2.0", )" + platforms + "}", "1.2.0 https://d/w.exe sig"},
        {R"({"version": "v1.2.0", )" + platforms + "}", "1.2.0 https://d/w.exe sig"},
        {R"({"name": "vv1.2.0", )" + platforms + "}", "1.2.0 https://d/w.exe sig"},
        {R"({"version": "1.0.0", )" + platforms + "}", "no update"},
        {R"({"version": "1.0.0-rc.1", )" + platforms + "}", "no update"},
        {R"({"version": "0.9.0", )" + platforms + "}", "no update"},
        {R"({"version": "1.0.1-beta.1", )" + platforms + "}", "1.0.1-beta.1 https://d/w.exe sig"},
        {R"({"version": "1.0.0+1", )" + platforms + "}", "1.0.0+1 https://d/w.exe sig"},
        {R"({"version": "2.0.0", "url": "https://d/flat.exe", "signature": "s2", "notes": null, "pub_date": null})",
         "2.0.0 https://d/flat.exe s2"},
        {R"({"version": "2.0.0", "url": "https://d/flat.exe", "signature": "s2", )" + platforms + "}",
         "2.0.0 https://d/w.exe sig"},
        {R"({"version": "2.0.0", "platforms": {"windows-x86_64-nsis": {"url": "https://d/n.exe", "signature": "n"},
             "windows-x86_64": {"url": "https://d/w.exe", "signature": "w"}}})",
         "2.0.0 https://d/n.exe n"},
        {R"({"version": "2.0.0", "platforms": {"windows-x86_64-msi": {"url": "https://d/m.msi", "signature": "m"}}})",
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
         "response `platforms` object"},
        {R"({"version": "2.0.0", "url": "https://d/flat.exe"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "2.0.0", "signature": "s"})", "the `url` field was not set on the updater response"},
        {R"({"version": "2.0.0", "pub_date": "ontem"})",
         "invalid value for `pub_date`: the 'year' component could not be parsed"},
        {R"({"pub_date": "ontem"})", "missing field `version`"},
        {R"({"version": "1.0.0-", "pub_date": "ontem"})",
         "empty identifier segment in pre-release identifier"},
        {R"({"version": "01.0.0"})", "invalid leading zero in major version number"},
        {R"({"version": 2})", "invalid type: integer `2`, expected a string"},
        {R"({"version": "2.0.0", "version": "3.0.0", "url": "https://d/", "signature": "s"})",
         "duplicate field `version`"},
        {R"({"version": "2.0.0", "name": "3.0.0", "url": "https://d/", "signature": "s"})",
         "duplicate field `version`"},
        {R"({"version": "2.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
        {R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": null, "signature": "s"}}})",
         "invalid type: null, expected a string"},
        {R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"signature": "s"}}})",
         "missing field `url`"},
        {R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "https://d/"}}})",
         "missing field `signature`"},
        {R"({"version": "2.0.0", "url": "not a url", "signature": "s"})",
         "invalid value: string \"not a url\", expected a URL"},
        {R"([1, 2])", "invalid type: sequence, expected struct RemoteRelease"},
    };
    for (const Case& c : cases) EXPECT_EQ(check_text(c.manifest), c.result) << c.manifest;

    BuildFacts linux_facts{"1.0.0", "linux", "x86_64", std::nullopt};
    EXPECT_EQ(
        check_text(R"({"version": "2.0.0", "platforms": {}})", linux_facts),
        "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

TEST(Manifest, HostileBodies) {
    std::string deep(200, '[');
    EXPECT_EQ(check_text(deep).rfind("recursion limit exceeded", 0), 0u);
    EXPECT_EQ(check_text("{\"version\": \"\xff\"}").rfind("parse error", 0), 0u);
    EXPECT_EQ(check_text("").rfind("parse error", 0), 0u);
    std::string huge = R"({"version": "2.0.0", "notes": ")" + std::string(8 << 20, 'x') +
                       R"(", "url": "https://d/", "signature": "s"})";
    EXPECT_EQ(check_text(huge), "2.0.0 https://d/ s");

    // texts that reach dialogs and file names are bounded; the error does not quote them
    struct Case {
        std::string manifest;
        std::string result;
    } cases[] = {
        {R"({"version": "2.0.0-)" + std::string(200, 'a') + R"(", "url": "https://d/", "signature": "s"})",
         "invalid length 206, expected a version of at most 128 bytes"},
        {R"({"version": "2.0.0", "url": "https://d/)" + std::string(9000, 'a') + R"(", "signature": "s"})",
         "invalid length 9010, expected a URL of at most 8192 bytes"},
        {R"({"version": "2.0.0", "url": "https://d/", "signature": ")" + std::string(20000, 's') + R"("})",
         "invalid length 20000, expected a signature of at most 16384 bytes"},
        {R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "https://d/", "signature": ")" +
             std::string(20000, 's') + R"("}}})",
         "invalid length 20000, expected a signature of at most 16384 bytes"},
        // a NUL ends nothing: what follows it is read too
        {std::string(R"({"version": "2.0.0", "url": "https://d/", "signature": "s"})") + '\0' + "junk",
         "parse error at line 1 column 60: unexpected NUL byte"},
        // the download must be https before the player is asked
        {R"({"version": "2.0.0", "url": "http://d/w.exe", "signature": "s"})",
         "invalid value: the download URL must use https"},
        // repeated keys deep down and in platform entries, found in one pass
        {R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "https://d/", "url": "https://e/",
             "signature": "s"}}})",
         "duplicate field `url`"},
        {R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "https://d/", "signature": "s"},
             "windows-x86_64": {"url": "https://e/", "signature": "t"}}})",
         "duplicate platform `windows-x86_64`"},
        {R"({"version": "2.0.0", "x": {"version": 1, "version": 2}, "url": "https://d/", "signature": "s"})",
         "2.0.0 https://d/ s"},
    };
    for (const Case& c : cases) EXPECT_EQ(check_text(c.manifest), c.result) << c.manifest.substr(0, 80);

    // each text bound at its edge: exactly the bound is read, one byte past is refused
    const std::string version = "2.0.0-" + std::string(122, 'a'), url = "https://d/" + std::string(8182, 'u'),
                      signature(16384, 's');
    auto manifest = [](const std::string& v, const std::string& u, const std::string& s) {
        return R"({"version": ")" + v + R"(", "url": ")" + u + R"(", "signature": ")" + s + R"("})";
    };
    EXPECT_EQ(check_text(manifest(version, url, signature)), version + " " + url + " " + signature);
    EXPECT_EQ(check_text(manifest(version + "a", url, signature)),
              "invalid length 129, expected a version of at most 128 bytes");
    EXPECT_EQ(check_text(manifest(version, url + "u", signature)),
              "invalid length 8193, expected a URL of at most 8192 bytes");
    EXPECT_EQ(check_text(manifest(version, url, signature + "s")),
              "invalid length 16385, expected a signature of at most 16384 bytes");

    // Long keys nested deep, then many values and repeated keys under them: reading keeps no path
    // per value, so this takes what the text takes, not gigabytes.
    std::string nested = R"({"version": "2.0.0", "url": "https://d/", "signature": "s", "x": )";
    for (int i = 0; i < 100; ++i)
        nested += "{\"" + std::string(4000, static_cast<char>('a' + i % 26)) + "\": ";
    nested += "{";
    for (int i = 0; i < 60000; ++i) nested += std::string(i ? "," : "") + "\"k\": " + std::to_string(i);
    nested += "}" + std::string(100, '}') + "}";
    EXPECT_EQ(check_text(nested), "2.0.0 https://d/ s");
}

TEST(Check, EndpointSequences) {
    const FetchedAnswer valid{200, R"({"version": "2.0.0", "url": "https://d/v.exe", "signature": "s"})"};
    const FetchedAnswer invalid{200, R"({"version": "2.0.0"})"};
    struct Case {
        const char* name;
        std::map<std::string, Result<FetchedAnswer>> answers;  // endpoints https://1/, https://2/
        std::string result;
        std::size_t asked;
    } cases[] = {
        {"204 first", {{"https://1/", FetchedAnswer{204, ""}}, {"https://2/", valid}}, "no update", 1},
        {"404 and 500",
         {{"https://1/", FetchedAnswer{404, ""}}, {"https://2/", FetchedAnswer{500, ""}}},
         "Could not fetch a valid release JSON from the remote",
         2},
        {"invalid then unreachable",
         {{"https://1/", invalid}},
         "error sending request for url (https://2/)",
         2},
        {"unreachable then invalid",
         {{"https://2/", invalid}},
         "the `url` field was not set on the updater response",
         2},
        {"invalid then valid", {{"https://1/", invalid}, {"https://2/", valid}}, "2.0.0", 2},
        {"unreachable then valid", {{"https://2/", valid}}, "2.0.0", 2},
        {"no JSON ends at once",
         {{"https://1/", FetchedAnswer{200, "<html>"}}, {"https://2/", valid}},
         "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
         "'<'",
         1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        auto r = check_for_update(windows_updater({"https://1/", "https://2/"}), table(c.answers, &asked),
                                  UpdaterLimits{});
        std::string got = !r ? r.error() : (*r ? (*r)->version : "no update");
        EXPECT_EQ(got, c.result) << c.name;
        EXPECT_EQ(asked.size(), c.asked) << c.name;
    }
}

TEST(Check, RecordCarriesWhatTheInstallNeeds) {
    Updater u = windows_updater({"https://u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}"});
    std::vector<std::string> asked;
    auto r = check_for_update(u,
                              table({{"https://u/windows/x86_64/1.0.0?b=nsis",
                                      FetchedAnswer{200, R"({"version": "v1.2.0", "notes": "n",
                                           "pub_date": "2026-12-17T12:00:00Z", "url": "https://d/x", "signature": "s"})"}}},
                                    &asked),
                              UpdaterLimits{});
    ASSERT_TRUE(r && *r) << (r ? "" : r.error());
    const UpdateRecord& rec = **r;
    EXPECT_EQ(rec.version, "1.2.0");
    EXPECT_EQ(rec.current_version, "1.0.0");
    EXPECT_EQ(rec.notes, "n");
    ASSERT_TRUE(rec.date);
    EXPECT_EQ(rec.date->unix_seconds, 1797508800);
    EXPECT_EQ(rec.raw_manifest["version"], "v1.2.0");
    EXPECT_EQ(rec.pubkey, "key");
    EXPECT_EQ(rec.install_mode, "passive");
    EXPECT_EQ(rec.product_name, "Duvarel");
    EXPECT_TRUE(rec.relaunch);
}

TEST(Check, TemplatingAndPlatformKeys) {
    EXPECT_EQ(
        fill_endpoint_template(
            "https://h/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}/{{bundle_type}}/{{target}}", kWindows),
        "https://h/windows/x86_64/1.0.0/nsis/windows");
    BuildFacts none{"1.0.0", "linux", "x86_64", std::nullopt};
    EXPECT_EQ(fill_endpoint_template("https://h/%7B%7Bbundle_type%7D%7D", none), "https://h/unknown");
    EXPECT_EQ(platform_keys(kWindows), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    BuildFacts odd{"1.0.0", "linux", "x86_64", "snap"};
    EXPECT_EQ(platform_keys(odd), (std::vector<std::string>{"linux-x86_64"}));
    auto bad = check_for_update(windows_updater({"not a url"}), table({}), UpdaterLimits{});
    EXPECT_FALSE(bad);
}

TEST(Check, CreatingAndRegistering) {
    EXPECT_EQ(create_updater({{}, "k", "passive"}, kWindows, "D", {}, true).error(),
              "Updater does not have any endpoints set.");
    EXPECT_EQ(create_updater({{"https://a/"}, "k", "passive"}, kWindows, "D", {}, false).error(),
              "Failed to determine updater package extract path.");
    EXPECT_EQ(check_updater_settings({{"http://duvarel.com/desktop/latest.json"}, "k", "passive"}).error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_TRUE(check_updater_settings({{"https://duvarel.com/desktop/latest.json"}, "k", "passive"}));
}

TEST(Proxy, FirstUsableEntryOfTheSystemsAnswer) {
    struct Case {
        std::vector<std::string> proxies;
        std::optional<std::string> curl;  // nothing: an error
    };
    const Case cases[] = {
        {{"direct://"}, ""},
        {{"http://proxy:3128"}, "http://proxy:3128"},
        {{"https://user:pw@proxy:443"}, "https://user:pw@proxy:443"},
        {{"socks5://proxy:1080", "socks4a://proxy:1080", "direct://"}, "socks5h://proxy:1080"},
        {{"SOCKS5://proxy:1080"}, "socks5h://proxy:1080"},
        {{"socks4://proxy:1080", "direct://"}, ""},  // passed over
        {{"ftp://proxy:21"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = curl_proxy(c.proxies);
        if (c.curl) {
            ASSERT_TRUE(got) << c.proxies.size() << " " << got.error();
            EXPECT_EQ(*got, *c.curl);
        } else {
            EXPECT_FALSE(got);
        }
    }
}

// The proxy's failures are the request's, with texts of the usual bounded kind; no name of the
// proxy (it may carry a password) and no text of the resolver's.
TEST(Proxy, LookupAndProxyFailuresFailTheRequest) {
    const std::string url = "https://jogo.duvarel.test:48444/latest.json";
    int asked = 0;
    HttpOptions options{"application/json", ""};
    options.proxy_for = [&](const std::string& hop) -> Result<std::vector<std::string>> {
        ++asked;
        EXPECT_EQ(hop, url);
        return Error{"proxy lookup failed"};
    };
    auto failed = http_get(url, options, {}, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "error sending request for url (" + url + "): proxy lookup failed");
    EXPECT_EQ(asked, 1);

    // nothing listens on port 1 of this machine
    for (const char* proxy : {"http://user:secret@127.0.0.1:1", "socks5://127.0.0.1:1"}) {
        options.proxy_for = [&](const std::string&) -> Result<std::vector<std::string>> {
            return std::vector<std::string>{proxy};
        };
        auto refused = http_get(url, options, {}, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "error sending request for url (" + url + ")") << proxy;
    }
}

}  // namespace
}  // namespace duvarel
