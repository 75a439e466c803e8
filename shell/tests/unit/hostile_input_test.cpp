// Outside input mutated at random: every parser must answer with a value or an error, never crash
// (these run under AddressSanitizer and UndefinedBehaviorSanitizer in CI too).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "config/app_config.h"
#include "config/embedded_config.h"
#include "lib/core/assets.h"
#include "lib/core/navigation.h"
#include "lib/core/window_state.h"
#include "lib/updater/base64.h"
#include "lib/updater/check.h"
#include "lib/updater/minisign.h"
#include "lib/updater/package.h"
#include "lib/updater/rfc3339.h"
#include "signer.h"
#include "test_support.h"

namespace duvarel {
namespace {

// Flips, inserts, deletes and duplicates bytes of a sample.
std::string mutate(const std::string& sample, std::mt19937& rng) {
    std::string s = sample;
    // Between one and eight edits, each applied to the result of the one before.
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        // The check for empty avoids a remainder by zero, since earlier edits may have deleted
        // everything. Position 0 is still valid for the insertions below, so an emptied text can
        // grow again.
        std::size_t pos = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 5) {
            case 0:
                if (!s.empty()) s[pos] = static_cast<char>(rng());
                break;
            case 1: s.insert(pos, 1, static_cast<char>(rng())); break;
            case 2:
                // erase stops at the end of the text, so a count that reaches past it is fine.
                if (!s.empty()) s.erase(pos, 1 + rng() % 4);
                break;
            // Repeats up to 15 bytes in place; substr returns a copy, so the insertion does not
            // read from the text it is changing.
            case 3: s.insert(pos, s.substr(pos, rng() % 16)); break;
            // The literal has 14 characters, and the remainder by 15 also reaches its terminating
            // NUL, so a zero byte is among the insertions.
            default: s.insert(pos, 1, "{}[]\",:\\\n.%-+0"[rng() % 15]); break;
        }
    }
    return s;
}

template <class F>
void for_mutations(const std::string& sample, int count, F check) {
    // The fixed seed gives the same mutations on every run, so a failure can be repeated. Each one
    // starts from the untouched sample, which keeps the damage small enough for inputs to get past
    // a parser's first checks.
    std::mt19937 rng(12345);
    for (int i = 0; i < count; ++i) check(mutate(sample, rng));
}

TEST(HostileInput, TextParsers) {
    // The results are dropped on purpose: accepted or refused, either is fine, and only a crash or
    // a sanitizer report fails here.
    for_mutations(std::string(embedded_config_text()), 3000,
                  [](const std::string& s) { (void)parse_app_config(s); });
    StateMap states{{"main", {1280, 800, 100, 60, 100, 60, true, true, true, false}}};
    for_mutations(serialize_window_state(states), 3000,
                  [](const std::string& s) { (void)parse_window_state(s); });
    for_mutations("https://duvarel.com/jogar/mapa/%2e%2e/x?y=1#z", 3000, [](const std::string& s) {
        // Only a text that still parses as an address reaches the navigation check, which takes
        // the parsed form.
        if (auto url = parse_url(s)) (void)is_navigation_allowed(*url, {"duvarel.com"}, "/jogar/");
    });
    for_mutations("/index.html?erro=1", 3000,
                  [](const std::string& s) { (void)resolve_asset_key(start_page_assets(), s); });
    for_mutations("2026-12-17T12:00:00.123+03:00", 3000,
                  [](const std::string& s) { (void)parse_rfc3339(s); });
    for_mutations("1.2.3-beta.1+build.7", 3000, [](const std::string& s) { (void)parse_semver(s); });
    for_mutations("dW50cnVzdGVkIGNvbW1lbnQ6IHg=", 3000, [](const std::string& s) { (void)base64_decode(s); });
}

TEST(HostileInput, Manifests) {
    const std::string manifest = R"({"version": "v1.2.0", "notes": "n", "pub_date": "2026-12-17T12:00:00Z",
        "platforms": {"linux-x86_64": {"url": "https://d/p.zip", "signature": "c2ln"}},
        "url": "https://d/f.zip", "signature": "s"})";
    Updater u =
        *create_updater({{"https://a/"}, "k", "passive"}, {"1.0.0", "linux", "x86_64", {}}, "D", {}, true);
    for_mutations(manifest, 3000, [&](const std::string& s) {
        (void)check_for_update(
            u,
            [&](const std::string&) -> Result<FetchedAnswer> {
                // The mutated manifest comes back as a 200 answer without any network, so the
                // check goes on to read the body instead of stopping at a failed fetch.
                return FetchedAnswer{200, s};
            },
            UpdaterLimits{});
    });
}

TEST(HostileInput, SignaturesAndArchives) {
    // a real signature, mutated: what still verifies is the same signature (its untrusted comment
    // aside); and the real signature against mutated keys
    Signer signer('k');
    const std::string key = signer.pubkey();
    const std::string data = "package";
    const std::string signature = signer.sign(data, "timestamp:1\tversion:1.0.0");
    const auto bytes =
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    // Without this the loop below could pass while proving nothing: if the unchanged signature
    // were refused, every mutation might be refused too and return early.
    ASSERT_TRUE(verify_minisign(bytes, key, b64(signature), "1.0.0"));
    const MinisignSignature real = *parse_minisign_signature(b64(signature));
    for_mutations(signature, 2000, [&](const std::string& s) {
        if (!verify_minisign(bytes, key, b64(s), "1.0.0")) return;
        auto got = parse_minisign_signature(b64(s));
        // A fatal assertion inside the lambda leaves only the lambda, so the remaining mutations
        // still run.
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->signature == real.signature && got->trusted_comment == real.trusted_comment &&
                    got->global_signature == real.global_signature && got->key_id == real.key_id)
            << s;
    });
    // No outcome is asserted for mutated keys, because an edit may touch only a part that does not
    // affect verification.
    for_mutations(key, 1000,
                  [&](const std::string& s) { (void)verify_minisign(bytes, s, b64(signature), "1.0.0"); });

    // a small ZIP (stored entry "a.exe" holding "hi"), mutated and extracted
    const unsigned char zip[] = {
        0x50, 0x4b, 0x03, 0x04, 0x14, 0,    0,    0,    0,    0,    0,    0,    0x21, 0,    0xac, 0x2a,
        0x93, 0xd8, 2,    0,    0,    0,    2,    0,    0,    0,    5,    0,    0,    0,    'a',  '.',
        'e',  'x',  'e',  'h',  'i',  0x50, 0x4b, 0x01, 0x02, 0x14, 0x03, 0x14, 0,    0,    0,    0,
        0,    0,    0,    0x21, 0,    0xac, 0x2a, 0x93, 0xd8, 2,    0,    0,    0,    2,    0,    0,
        0,    5,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x80, 0x01, 0,
        0,    0,    0,    'a',  '.',  'e',  'x',  'e',  0x50, 0x4b, 0x05, 0x06, 0,    0,    0,    0,
        1,    0,    1,    0,    0x33, 0,    0,    0,    0x25, 0,    0,    0,    0,    0};
    namespace fs = std::filesystem;
    fs::path root = tests::fresh_test_folder("duvarel-hostile");
    {
        auto span = std::span<const std::uint8_t>(zip, sizeof zip);
        ASSERT_TRUE(extract_zip(span, root, 1 << 20));  // the sample itself is sound
        ASSERT_TRUE(find_installer(root));
        // The sample was extracted straight into the root, so its file has to go before the final
        // check that the root is empty.
        fs::remove(root / "a.exe");
    }
    int n = 0;
    for_mutations(
        std::string(reinterpret_cast<const char*>(zip), sizeof zip), 1500, [&](const std::string& s) {
            // Each mutation gets its own folder one level below the root. An entry whose name
            // climbs out with ".." would land in the root, where the last check finds it.
            fs::path folder = root / std::to_string(n++);
            fs::create_directories(folder);
            auto span =
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
            (void)extract_zip(span, folder, 1 << 20);
            // Removing the folder after each round leaves in the root only what was written
            // outside it.
            fs::remove_all(folder);
        });
    EXPECT_TRUE(fs::is_empty(root));  // nothing landed beside the folders
    fs::remove_all(root);
}

}  // namespace
}  // namespace duvarel
