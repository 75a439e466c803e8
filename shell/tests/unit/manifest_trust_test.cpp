#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "lib/updater/manifest_trust.h"
#include "lib/updater/minisign.h"
#include "lib/updater/update_flow.h"
#include "lib/updater/update_state.h"
#include "signer.h"
#include "test_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A signing key: the real minisign where it runs (keys made by `minisign -G`), else the test's
// own signer over libsodium.
struct Key {
    std::string pubkey;  // Base64 of the public-key file, as the configuration holds it
    std::function<std::string(const std::string& data, const std::string& comment)> sign;
    std::string printed_id;  // the key's id as minisign prints it in its public-key file, in 16 digits
};

bool minisign_runs() {
#ifdef _WIN32
    return false;
#else
    // Static, so the shell is started once per process and every key comes from the same kind of
    // signer.
    static const bool runs = std::system("minisign -v >/dev/null 2>&1") == 0;
    return runs;
#endif
}

Key make_key(char id, const fs::path& folder) {
    if (!minisign_runs()) {
        // an id whose bytes differ, printed as minisign prints one: a little-endian number
        const std::string key_id = {id, '1', '2', '3', '4', '5', '6', '7'};
        auto signer = std::make_shared<Signer>(key_id);
        std::string printed;
        for (auto c = key_id.rbegin(); c != key_id.rend(); ++c) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(*c));
            printed += digits;
        }
        return {signer->pubkey(),
                [signer](const std::string& data, const std::string& comment) {
                    return signer->sign(data, comment);
                },
                printed};
    }
    const fs::path pub = folder / (std::string(1, id) + ".pub"), sec = folder / (std::string(1, id) + ".key");
    const std::string make =
        "minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null";
    EXPECT_EQ(std::system(make.c_str()), 0);
    const std::string file = read_all(pub);
    const std::string heading = "untrusted comment: minisign public key ";
    // minisign prints the id as a number, without leading zeros; the client keeps all 16 digits
    std::string printed =
        file.starts_with(heading) ? file.substr(heading.size(), file.find('\n') - heading.size()) : "";
    if (printed.size() < 16) printed.insert(0, 16 - printed.size(), '0');
    return {b64(file),
            [sec, folder](const std::string& data, const std::string& comment) {
                const fs::path in = folder / "data", out = folder / "data.minisig";
                std::ofstream(in, std::ios::binary) << data;
                const std::string sign = "minisign -S -s '" + sec.string() + "' -m '" + in.string() +
                                         "' -x '" + out.string() + "' -t '" + comment + "' >/dev/null";
                EXPECT_EQ(std::system(sign.c_str()), 0);
                return read_all(out);
            },
            printed};
}

std::string decoded(const std::string& base64) {
    // Decoded bytes are never more than the Base64 characters, so this size is enough; the text is
    // then cut to the length reported.
    std::string text(base64.size(), '\0');
    std::size_t n = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), base64.data(),
                      base64.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL);
    text.resize(n);
    return text;
}

constexpr std::int64_t kNow = 1799539200;  // 2027-01-10T00:00:00Z
constexpr const char* kUrl = "https://u/desktop/latest.json";

// The update server as the studio runs it: a manifest, its detached signature by one or more keys,
// and perhaps a rotation statement beside it.
struct Repository {
    std::string manifest;
    // Unset means the server answers 404 for it.
    std::optional<std::string> signature;
    std::optional<std::string> rotation;
    // Counts requests for the statement, also those answered with 404, so a test can tell that the
    // client did not ask at all.
    int rotation_asked = 0;

    void publish(const std::string& version, const std::string& expires, const std::vector<const Key*>& keys,
                 std::string comment = "", const std::string& url = "https://d/p.zip") {
        manifest = R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "signature": "c2ln"})";
        if (comment.empty()) comment = "expires:" + expires + "\tversion:" + version;
        signature = std::string();
        for (const Key* key : keys) *signature += key->sign(manifest, comment);
        if (keys.empty()) signature.reset();
    }
    // The successor's public-key file signed by the key in force, the file in the trusted comment.
    void state_rotation(const Key& current, const Key& successor) {
        rotation = current.sign(decoded(successor.pubkey), "successor:" + successor.pubkey);
    }
    ManifestFetch fetch() {
        return [this](const std::string& url) -> Result<FetchedAnswer> {
            if (url == kUrl) return FetchedAnswer{200, manifest};
            if (url == beside_manifest(kUrl, kManifestSignatureSuffix) && signature) {
                return FetchedAnswer{200, *signature};
            }
            if (url == beside_manifest(kUrl, kRotationStatementSuffix)) {
                ++rotation_asked;
                if (rotation) return FetchedAnswer{200, *rotation};
            }
            return FetchedAnswer{404, "not here"};
        };
    }
};

struct Keys {
    // Declared before the keys, because members are initialised in this order and make_key writes
    // into the folder.
    fs::path folder = tests::fresh_test_folder("duvarel-keys");
    Key old_key = make_key('a', folder), new_key = make_key('b', folder), other = make_key('c', folder);
    ~Keys() { fs::remove_all(folder); }
};

// Made at first use and shared by all tests, so key files are created once and the folder is
// removed when the process ends.
Keys& keys() {
    static Keys k;
    return k;
}

// One update check of the client through its update flow: the prompt's version ("" for none) and
// the state file after it.
struct CheckRun {
    std::string offered;
    std::optional<std::string> state;
};

// Each call works in a fresh folder, so nothing carries over between checks except the state text
// passed in.
CheckRun check_once(Repository& repo, const std::optional<std::string>& state_before,
                    const std::string& successor, bool required = true, std::int64_t now = kNow) {
    fs::path folder = tests::fresh_test_folder("duvarel-trust");
    fs::path state_file = folder / "config" / kUpdateStateFile;
    // Without a state even the config folder is missing, so the flow has to create it before it
    // can remember anything.
    if (state_before) {
        fs::create_directories(state_file.parent_path());
        std::ofstream(state_file, std::ios::binary) << *state_before;
    }
    CheckRun run;
    UpdaterHost host;
    host.create_updater = [&] {
        // The old key is always the configured one; a successor comes from this argument, the
        // state or a statement. The client runs 1.0.0, so 1.2.0 counts as an update.
        UpdaterSettings settings{{kUrl}, keys().old_key.pubkey, "passive", successor, required};
        return create_updater(settings, {"1.0.0", "linux", "x86_64", {}}, "Duvarel", {"duvarel"}, true);
    };
    host.fetch_manifest = repo.fetch();
    // Records the version and never calls the answer callback, so the check goes no further than
    // the prompt.
    host.show_dialog = [&](DialogRequest r, std::function<void(bool)>) {
        // The version is what stands between the first pair of brackets in the message: "(1.2.0)"
        // gives "1.2.0".
        run.offered =
            r.message.substr(r.message.find('(') + 1, r.message.find(')') - r.message.find('(') - 1);
        return true;
    };
    host.update_state_file = state_file;
    host.clock = [now] { return now; };
    update_check_task(host);
    // Stays unset when no file exists, so "never written" and "written empty" remain distinct.
    if (fs::exists(state_file)) run.state = read_all(state_file);
    fs::remove_all(folder);
    return run;
}

// Both texts must parse, as the results are used unchecked. The last acceptance lies one day
// before the clock: recent enough to raise no stale line, yet different from kNow, so a rewritten
// file can be told from an untouched one.
std::string state_of(const std::string& version, const std::string& expires,
                     const std::string& successor = "", const std::vector<std::string>& retired = {}) {
    UpdateState s;
    s.highest_version = *parse_semver(version);
    s.expires = *parse_rfc3339(expires);
    s.last_accepted = kNow - 86400;
    s.successor = successor;
    s.retired = retired;
    return update_state_text(s);
}

// The key id in the text form used by the state's list of retired keys.
std::string key_id_of(const Key& key) {
    return key_id_text(parse_minisign_public_key(key.pubkey)->key_id);
}

// Every refusal leaves the state file byte for byte as it was; an accepted manifest replaces it.
TEST(ManifestTrust, ExpiryRollbackAndTampering) {
    const Key& k = keys().old_key;
    const std::string week = "2027-01-17T00:00:00Z", before = "2027-01-09T00:00:00Z";
    const std::optional<std::string> accepted = state_of("1.2.0", "2027-01-15T00:00:00Z");
    // a state file of `size` bytes (white space after its text): 16 KiB is its bound
    auto padded = [](std::string text, std::size_t size) { return text.append(size - text.size(), ' '); };
    struct Case {
        const char* name;
        std::function<void(Repository&)> publish;
        std::optional<std::string> state;
        std::string offered;  // "" when the manifest is ignored
        bool required = true;
    } cases[] = {
        {"signed, a week to go", [&](Repository& r) { r.publish("1.2.0", week, {&k}); }, std::nullopt,
         "1.2.0"},
        {"no signature where one is required", [&](Repository& r) { r.publish("1.2.0", week, {}); }, accepted,
         ""},
        {"no signature, none required: as before", [&](Repository& r) { r.publish("1.2.0", week, {}); },
         accepted, "1.2.0", false},
        {"a bad signature where none is required",
         [&](Repository& r) {
             r.publish("1.2.0", week, {&k});
             r.manifest.replace(r.manifest.find("p.zip"), 5, "q.zip");
         },
         accepted, "", false},
        {"expired", [&](Repository& r) { r.publish("1.2.0", before, {&k}); }, std::nullopt, ""},
        {"expires this very second", [&](Repository& r) { r.publish("1.2.0", "2027-01-10T00:00:00Z", {&k}); },
         std::nullopt, ""},
        {"expired here, valid there", [&](Repository& r) { r.publish("1.2.0", week, {&k}); },
         state_of("1.2.0", "2027-01-05T00:00:00Z"), "1.2.0"},
        {"rolled back to a lower version", [&](Repository& r) { r.publish("1.2.0", week, {&k}); },
         state_of("1.3.0", "2027-01-15T00:00:00Z"), ""},
        {"the same version signed earlier",
         [&](Repository& r) { r.publish("1.2.0", "2027-01-12T00:00:00Z", {&k}); }, accepted, ""},
        {"a newer version", [&](Repository& r) { r.publish("1.3.0", week, {&k}); }, accepted, "1.3.0"},
        {"trusted comment tampered",
         [&](Repository& r) {
             r.publish("1.2.0", week, {&k});
             std::size_t at = r.signature->find("2027-01-17");
             r.signature->replace(at, 10, "2027-02-17");
         },
         accepted, ""},
        {"manifest tampered",
         [&](Repository& r) {
             r.publish("1.2.0", week, {&k});
             r.manifest.replace(r.manifest.find("p.zip"), 5, "q.zip");
         },
         accepted, ""},
        {"signed for another version",
         [&](Repository& r) { r.publish("1.2.0", week, {&k}, "expires:" + week + "\tversion:1.3.0"); },
         accepted, ""},
        {"no expiry signed", [&](Repository& r) { r.publish("1.2.0", week, {&k}, "version:1.2.0"); },
         accepted, ""},
        {"no version signed", [&](Repository& r) { r.publish("1.2.0", week, {&k}, "expires:" + week); },
         accepted, ""},
        {"signed by a key the client does not know",
         [&](Repository& r) { r.publish("1.2.0", week, {&keys().other}); }, accepted, ""},
        // the package's own checks come after the signature's: a manifest they refuse is not remembered
        {"signed, its download not https",
         [&](Repository& r) { r.publish("1.2.0", week, {&k}, "", "http://d/p.zip"); }, accepted, ""},
        {"a state file of exactly its bound is read: a rollback",
         [&](Repository& r) { r.publish("1.2.0", week, {&k}); },
         padded(state_of("1.3.0", "2027-01-15T00:00:00Z"), 16 * 1024), ""},
        {"a state file one byte past its bound reads as empty",
         [&](Repository& r) { r.publish("1.2.0", week, {&k}); },
         padded(state_of("1.3.0", "2027-01-15T00:00:00Z"), 16 * 1024 + 1), "1.2.0"},
        // the signature file's size bound, 16 KiB: what follows the first signature is passed over
        {"a signature file of exactly the bound",
         [&](Repository& r) {
             r.publish("1.2.0", week, {&k});
             r.signature->append(16 * 1024 - r.signature->size() - 1, 'x').append("\n");
         },
         std::nullopt, "1.2.0"},
        {"a signature file one byte past the bound",
         [&](Repository& r) {
             r.publish("1.2.0", week, {&k});
             r.signature->append(16 * 1024 - r.signature->size(), 'x').append("\n");
         },
         accepted, ""},
        {"a signature that is no minisign file",
         [&](Repository& r) {
             r.publish("1.2.0", week, {&k});
             r.signature = "not a signature";
         },
         accepted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repository repo;
        c.publish(repo);
        CheckRun run = check_once(repo, c.state, "", c.required);
        EXPECT_EQ(run.offered, c.offered);
        if (c.offered.empty() || !repo.signature) {
            EXPECT_EQ(run.state, c.state) << "the state file changed";
        } else {
            ASSERT_TRUE(run.state);
            UpdateState written = parse_update_state(*run.state);
            EXPECT_EQ(written.highest_version->to_string(), c.offered);
            EXPECT_EQ(written.expires->text, week);
            EXPECT_EQ(written.last_accepted, kNow);
        }
    }
}

// A signed manifest of the running version offers nothing, and is remembered all the same.
TEST(ManifestTrust, NoUpdateStillRemembers) {
    Repository repo;
    // The same version as the running client, so there is nothing to install, but the signature is
    // good.
    repo.publish("1.0.0", "2027-01-17T00:00:00Z", {&keys().old_key});
    CheckRun run = check_once(repo, std::nullopt, "");
    EXPECT_EQ(run.offered, "");
    ASSERT_TRUE(run.state);
    EXPECT_EQ(parse_update_state(*run.state).highest_version->to_string(), "1.0.0");
}

// A server that has sent no valid signed manifest for 30 days: one line on standard error, nothing
// for the player, and the state file as it was.
TEST(ManifestTrust, WithheldUpdatesGetALineForSupport) {
    // One day on either side of the 30-day limit.
    for (int days : {29, 31}) {
        SCOPED_TRACE(days);
        UpdateState before;
        before.highest_version = *parse_semver("1.2.0");
        before.expires = *parse_rfc3339("2027-01-17T00:00:00Z");
        before.last_accepted = kNow - days * 86400;
        const std::string text = update_state_text(before);
        Repository repo;
        repo.publish("1.2.0", "2027-01-17T00:00:00Z", {});  // the signature withheld
        // Capturing has to start before the check, because the line is printed while it runs.
        testing::internal::CaptureStderr();
        CheckRun run = check_once(repo, text, "");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(run.offered, "");
        EXPECT_EQ(run.state, text);
        // The expected line is built from the state before the check, which a refusal leaves in
        // force. It is only dereferenced for 31 days, where there is one.
        EXPECT_EQ(err, days < 30 ? "" : *stale_manifest_line(before, kNow, UpdaterLimits{}) + "\n");
    }
}

TEST(ManifestTrust, KeyRotation) {
    const Key &old_key = keys().old_key, &new_key = keys().new_key, &other = keys().other;
    const std::string week = "2027-01-17T00:00:00Z";
    const std::string old_id = old_key.printed_id;  // as minisign prints it, as the state file keeps it
    struct Case {
        const char* name;
        std::vector<const Key*> signers;
        std::optional<std::string> state;
        std::string configured_successor;
        std::function<void(Repository&)> statement;
        std::string offered;
        std::string learnt;  // the successor the state holds afterwards
        bool old_retired;
        int statements_asked;
    } cases[] = {
        {"both keys, the successor configured",
         {&old_key, &new_key},
         std::nullopt,
         new_key.pubkey,
         nullptr,
         "1.2.0",
         "",
         true,
         0},
        {"both keys, the successor stated",
         {&old_key, &new_key},
         std::nullopt,
         "",
         [&](Repository& r) { r.state_rotation(old_key, new_key); },
         "1.2.0",
         new_key.pubkey,
         true,
         1},
        {"both keys, no statement: the old key's signature stands",
         {&old_key, &new_key},
         std::nullopt,
         "",
         nullptr,
         "1.2.0",
         "",
         false,
         1},
        {"old key only, successor not seen",
         {&old_key},
         std::nullopt,
         new_key.pubkey,
         nullptr,
         "1.2.0",
         "",
         false,
         0},
        {"old key only, after the successor was seen",
         {&old_key},
         state_of("1.1.0", "2027-01-15T00:00:00Z", "", {old_id}),
         new_key.pubkey,
         nullptr,
         "",
         "",
         true,
         0},
        {"new key only, configured", {&new_key}, std::nullopt, new_key.pubkey, nullptr, "1.2.0", "", true, 0},
        {"new key only, stated",
         {&new_key},
         std::nullopt,
         "",
         [&](Repository& r) { r.state_rotation(old_key, new_key); },
         "1.2.0",
         new_key.pubkey,
         true,
         1},
        {"new key only, learnt before",
         {&new_key},
         state_of("1.1.0", "2027-01-15T00:00:00Z", new_key.pubkey, {old_id}),
         "",
         [&](Repository& r) { r.state_rotation(old_key, other); },
         "1.2.0",
         new_key.pubkey,
         true,
         0},
        {"successor before its statement", {&new_key}, std::nullopt, "", nullptr, "", "", false, 1},
        {"a statement not signed by the key in force",
         {&new_key},
         std::nullopt,
         "",
         [&](Repository& r) { r.state_rotation(other, new_key); },
         "",
         "",
         false,
         1},
        {"a second successor is never stated",
         {&other},
         state_of("1.1.0", "2027-01-15T00:00:00Z", new_key.pubkey),
         "",
         [&](Repository& r) { r.state_rotation(old_key, other); },
         "",
         new_key.pubkey,
         false,
         0},
        {"a statement naming the key in force is no successor",
         {&old_key, &other},
         std::nullopt,
         "",
         [&](Repository& r) { r.state_rotation(old_key, old_key); },
         "1.2.0",
         "",
         false,
         1},
        {"a statement signed by the successor itself",
         {&new_key},
         std::nullopt,
         "",
         [&](Repository& r) {
             r.rotation = new_key.sign(decoded(new_key.pubkey), "successor:" + new_key.pubkey);
         },
         "",
         "",
         false,
         1},
        {"a statement signed by the retired key in force",
         {&other},
         state_of("1.1.0", "2027-01-15T00:00:00Z", "", {old_id}),
         "",
         [&](Repository& r) { r.state_rotation(old_key, other); },
         "",
         "",
         true,
         0},
        {"a stated successor whose manifest fails is not remembered",
         {&new_key},
         std::nullopt,
         "",
         [&](Repository& r) {
             r.state_rotation(old_key, new_key);
             r.manifest.replace(r.manifest.find("p.zip"), 5, "q.zip");
         },
         "",
         "",
         false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Repository repo;
        repo.publish("1.2.0", week, c.signers);
        if (c.statement) c.statement(repo);
        CheckRun run = check_once(repo, c.state, c.configured_successor);
        EXPECT_EQ(run.offered, c.offered);
        EXPECT_EQ(repo.rotation_asked, c.statements_asked);
        if (c.offered.empty()) {
            EXPECT_EQ(run.state, c.state) << "the state file changed";
            continue;
        }
        ASSERT_TRUE(run.state);
        UpdateState written = parse_update_state(*run.state);
        EXPECT_EQ(written.successor, c.learnt);
        EXPECT_EQ(std::find(written.retired.begin(), written.retired.end(), old_id) != written.retired.end(),
                  c.old_retired);
    }
}

// Key ids as minisign prints them, which is how the state file names retired keys: a state file
// written by the previous version, its text as it stands, keeps the retired key refused.
TEST(ManifestTrust, RetiredKeysNamedAsMinisignPrintsThem) {
    // a key minisign made, and the id it printed in the key's file
    EXPECT_EQ(key_id_text(
                  parse_minisign_public_key(b64("untrusted comment: minisign public key B37A0EF8430D5146\n"
                                                "RWRGUQ1D+A56szYX4fKRjtS2AyZjJJczMDFXpABtcZ/M/dXEnZa7rkRp\n"))
                      ->key_id),
              "B37A0EF8430D5146");
    for (const Key* key : {&keys().old_key, &keys().new_key, &keys().other}) {
        ASSERT_EQ(key->printed_id.size(), 16u);
        EXPECT_EQ(key_id_of(*key), key->printed_id);
    }
    const std::string previous_version = R"({
  "expires": "2027-01-15T00:00:00Z",
  "highestVersion": "1.1.0",
  "lastAccepted": "2027-01-09T00:00:00Z",
  "retiredKeys": [
    ")" + keys().old_key.printed_id + R"("
  ]
}
)";
    EXPECT_EQ(parse_update_state(previous_version).retired,
              std::vector<std::string>{keys().old_key.printed_id});
    Repository repo;
    repo.publish("1.2.0", "2027-01-17T00:00:00Z", {&keys().old_key});
    CheckRun run = check_once(repo, previous_version, keys().new_key.pubkey);
    EXPECT_EQ(run.offered, "");
    EXPECT_EQ(run.state, previous_version);
}

// Packages are checked against the same keys: either of the two while both are trusted, and the
// old one no longer once it is retired.
TEST(ManifestTrust, PackagesSignedByEitherKey) {
    const Key &old_key = keys().old_key, &new_key = keys().new_key;
    const std::string package = "MZ a package";
    // A view into the string above, which must stay alive and unchanged while the rows run.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()),
                                              package.size());
    struct Case {
        const char* name;
        // The keys in force for the row. A retired key is simply left out of the list.
        std::vector<std::string> trusted;
        std::string signature;
        const char* result;
    } cases[] = {
        {"old key, both trusted",
         {old_key.pubkey, new_key.pubkey},
         old_key.sign(package, "version:1.2.0"),
         "ok"},
        {"new key, both trusted",
         {old_key.pubkey, new_key.pubkey},
         new_key.sign(package, "version:1.2.0"),
         "ok"},
        {"both keys, both trusted",
         {old_key.pubkey, new_key.pubkey},
         old_key.sign(package, "version:1.2.0") + new_key.sign(package, "version:1.2.0"),
         "ok"},
        {"both keys, the old one retired",
         {new_key.pubkey},
         old_key.sign(package, "version:1.2.0") + new_key.sign(package, "version:1.2.0"),
         "ok"},
        {"old key, retired",
         {new_key.pubkey},
         old_key.sign(package, "version:1.2.0"),
         "The signature was created with a different key than the one provided"},
        {"both keys, one of them over other bytes",
         {old_key.pubkey, new_key.pubkey},
         old_key.sign(package, "version:1.2.0") + new_key.sign("other", "version:1.2.0"),
         "The signature verification failed"},
    };
    // A signature by a key outside the list is passed over as long as another one counts, as in
    // the row with the old key retired. A failing signature by a listed key refuses the package,
    // even beside a good one. Comment and argument name the same version throughout, so only keys
    // and bytes decide.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Status s = verify_minisign(bytes, c.trusted, b64(c.signature), "1.2.0");
        EXPECT_EQ(s ? "ok" : s.error(), std::string(c.result));
    }
}

// Mangled signatures, statements and state files are refused or read as empty, never more: a
// mangled signature passes only when what the signature consists of (all but its untrusted
// comment) is intact, and a mangled statement names a successor only when it is intact likewise.
TEST(ManifestTrust, MangledInput) {
    const Key &old_key = keys().old_key, &new_key = keys().new_key;
    // Despite its name, the second one is signed by the new key alone. The configured old key
    // cannot vouch for it, so it passes only through the statement.
    Repository one, both;
    one.publish("1.2.0", "2027-01-17T00:00:00Z", {&old_key});
    both.publish("1.2.0", "2027-01-17T00:00:00Z", {&new_key});
    const std::string statement = old_key.sign(decoded(new_key.pubkey), "successor:" + new_key.pubkey);
    const std::string state = state_of("1.1.0", "2027-01-15T00:00:00Z", new_key.pubkey, {"1613A0DA97282F8D"});
    const SemVer version = *parse_semver("1.2.0");
    const UpdaterSettings settings{{kUrl}, old_key.pubkey, "passive", "", true};
    std::mt19937 rng(7);
    // Makes one to four edits, each overwriting a byte or erasing up to eight. A random byte can
    // equal the one it replaces, so the result may be unchanged. The text is never left empty,
    // because the next position is taken modulo its size.
    auto mangle = [&](std::string text) {
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
            std::size_t at = rng() % text.size();
            if (rng() % 2) {
                text[at] = static_cast<char>(rng());
            } else {
                text.erase(at, 1 + rng() % 8);
            }
            if (text.empty()) text = "x";
        }
        return text;
    };
    // lines 2 to 4 of the first signature, as a reader of lines sees them
    auto signed_part = [](const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size() && lines.size() < 4) {
            // Without a further newline the line runs to the end of the text, and the next start
            // lies beyond it, which ends the loop.
            std::size_t end = std::min(text.find('\n', start), text.size());
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            start = end + 1;
        }
        lines.erase(lines.begin());
        return lines;
    };
    for (int i = 0; i < 1000; ++i) {
        std::string signature = mangle(*one.signature);
        ManifestTrustInput input{one.manifest, version, signature, nullptr};
        // Checks one direction only: whatever passes must be intact. Damage confined to the
        // untrusted comment may pass, and a refusal needs no further look.
        if (check_manifest_trust(input, settings, {}, kNow)) {
            EXPECT_EQ(signed_part(signature), signed_part(*one.signature));
        }
        std::string mangled_statement = mangle(statement);
        ManifestTrustInput rotated{both.manifest, version, *both.signature,
                                   [&] { return mangled_statement; }};
        // The state is empty and no successor is configured, so the mangled statement is the only
        // thing that can bring in the new key.
        if (check_manifest_trust(rotated, settings, {}, kNow)) {
            EXPECT_EQ(signed_part(mangled_statement), signed_part(statement));
        }
        (void)parse_update_state(mangle(state));
    }
    // The counterpart to the loop: with the statement intact the manifest passes, so the checks on
    // mangled statements do not hold merely because everything is refused.
    ManifestTrustInput intact{both.manifest, version, *both.signature, [&] { return statement; }};
    EXPECT_TRUE(check_manifest_trust(intact, settings, {}, kNow));
}

TEST(ManifestTrust, StateFileAndStaleLine) {
    const std::string text =
        state_of("1.2.0", "2027-01-17T00:00:00Z", keys().new_key.pubkey, {"1613A0DA97282F8D"});
    EXPECT_EQ(update_state_text(parse_update_state(text)), text);
    for (const char* broken : {"", "[]", "{\"highestVersion\": 12}", "{\"expires\": \"tomorrow\"}",
                               "{\"successorKey\": \"bm90IGEga2V5\"}", "{\"a\": 1, \"a\": 2}"}) {
        SCOPED_TRACE(broken);
        bool whole = true;
        EXPECT_EQ(update_state_text(parse_update_state(broken, &whole)), "{}\n");
        EXPECT_FALSE(whole);
    }
    EXPECT_EQ(beside_manifest("https://u/latest.json?b=nsis", ".minisig"),
              "https://u/latest.json.minisig?b=nsis");

    UpdateState state;
    const UpdaterLimits limits;
    EXPECT_FALSE(stale_manifest_line(state, kNow, limits)) << "nothing accepted yet: nothing to compare";
    state.last_accepted = kNow - 29 * 86400;
    EXPECT_FALSE(stale_manifest_line(state, kNow, limits));
    state.last_accepted = kNow - 30 * 86400;
    EXPECT_EQ(
        stale_manifest_line(state, kNow, limits),
        "duvarel: no valid signed update manifest for 30 days (the last one on 2026-12-11T00:00:00Z); the "
        "update server may be withholding updates");
}

// What keeps the client from going back outlives a state file that is broken, cut short, replaced
// or removed: the highest version and the retired keys stay learnt (from the parts that can still
// be read, and from the copy beside the file), and standard error says once what could not be read.
TEST(ManifestTrust, DamagedStateKeepsWhatWasLearnt) {
    const Key& old_key = keys().old_key;
    const Key& new_key = keys().new_key;
    const std::string week = "2027-01-17T00:00:00Z";
    // learnt: 1.3.0 accepted, the old key retired for its successor
    const std::string learnt =
        state_of("1.3.0", "2027-01-15T00:00:00Z", new_key.pubkey, {key_id_of(old_key)});
    std::string retired_id = key_id_of(old_key);
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> damage;
        bool copy = true;  // the copy written beside the file with the state learnt
        bool said = true;  // a line on standard error
    } cases[] = {
        {"cut short", [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << learnt.substr(0, 40); }},
        {"empty", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << ""; }},
        {"huge",
         [&](const fs::path& f) { std::ofstream(f, std::ios::binary) << learnt << std::string(20000, ' '); }},
        {"no JSON", [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "\x89PNG garbage"; }},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }},
        {"removed", [](const fs::path&) {}, true, false},
        {"one bad part, no copy",
         [&](const fs::path& f) {
             std::string text = learnt;
             text.replace(text.find("2027-01-15T00:00:00Z"), 20, "tomorrow");
             std::ofstream(f, std::ios::binary) << text;
         },
         false},
        {"a bad retired key among good ones, no copy",
         [&](const fs::path& f) {
             std::string text = learnt;
             text.replace(text.find("\"" + retired_id + "\""), 0, "12, ");
             std::ofstream(f, std::ios::binary) << text;
         },
         false},
    };
    struct Probe {
        const char* name;
        std::function<void(Repository&)> publish;
    } probes[] = {
        {"an older version, validly signed", [&](Repository& r) { r.publish("1.2.0", week, {&new_key}); }},
        {"a newer version signed by the retired key",
         [&](Repository& r) { r.publish("1.4.0", week, {&old_key}); }},
    };
    for (const Case& c : cases) {
        for (const Probe& p : probes) {
            SCOPED_TRACE(std::string(c.name) + ": " + p.name);
            fs::path folder = tests::fresh_test_folder("duvarel-state");
            fs::path file = folder / kUpdateStateFile;
            ASSERT_TRUE(write_update_state(file.string(), parse_update_state(learnt)));
            if (!c.copy) fs::remove(file.string() + kUpdateStateCopySuffix);
            fs::remove(file);
            c.damage(file);
            Repository repo;
            p.publish(repo);
            std::string offered = "none";
            UpdaterHost host;
            host.create_updater = [&] {
                // the successor in the configuration too: it signs whatever state is left
                UpdaterSettings settings{{kUrl}, old_key.pubkey, "passive", new_key.pubkey, true};
                return create_updater(settings, {"1.0.0", "linux", "x86_64", {}}, "Duvarel", {"duvarel"},
                                      true);
            };
            host.fetch_manifest = repo.fetch();
            host.show_dialog = [&](DialogRequest r, std::function<void(bool)>) {
                offered = r.message;
                return true;
            };
            host.update_state_file = file;
            host.clock = [] { return kNow; };
            testing::internal::CaptureStderr();
            update_check_task(host);
            std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(offered, "none");
            std::size_t lines = 0;
            for (std::size_t at = said.find("could not be read"); at != std::string::npos;
                 at = said.find("could not be read", at + 1))
                ++lines;
            EXPECT_EQ(lines, c.said ? 1u : 0u) << said;
            fs::remove_all(folder);
        }
    }
    // A folder in the file's place: what a check learns goes to the copy, and is kept from there.
    fs::path folder = tests::fresh_test_folder("duvarel-state");
    fs::path file = folder / kUpdateStateFile;
    fs::create_directory(file);
    EXPECT_TRUE(write_update_state(file.string(), parse_update_state(learnt)));
    UpdateStateRead read = read_update_state(file.string(), UpdaterLimits{}.update_state_bytes);
    EXPECT_EQ(update_state_text(read.state), learnt);
    EXPECT_TRUE(read.problem);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace duvarel
