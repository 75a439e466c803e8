#include "manifest_signing.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/strict_json.h"
#include "lib/core/system.h"
#include "lib/updater/base64.h"
#include "lib/updater/launch.h"
#include "lib/updater/limits.h"
#include "lib/updater/manifest.h"
#include "lib/updater/manifest_trust.h"
#include "lib/updater/minisign.h"
#include "lib/updater/rfc3339.h"
#include "lib/updater/semver.h"
#include "tool_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

// `--name value` pairs, each name as often as given, and the other arguments in order.
struct Options {
    // A vector of pairs and not a map, since --key may be repeated and its order decides the order
    // of the signatures. Names keep their leading dashes.
    std::vector<std::pair<std::string, std::string>> named;
    std::vector<std::string> positional;
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& [n, v] : named)
            if (n == name) out.push_back(v);
        return out;
    }
    // Gives nothing both for an absent name and for a repeated one, so one test is enough where
    // exactly one value is required.
    std::optional<std::string> one(const std::string& name) const {
        auto values = all(name);
        if (values.size() != 1) return std::nullopt;
        return values.front();
    }
};

// Parsing starts at 2, after the program's and the command's names. An option takes the next
// argument as its value whatever it looks like: "--key --version" gives --key the value
// "--version".
std::optional<Options> options(int argc, char** argv, const std::vector<std::string>& known) {
    Options o;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            o.positional.push_back(a);
            continue;
        }
        if (std::find(known.begin(), known.end(), a) == known.end() || i + 1 >= argc) {
            std::cerr << "unknown or incomplete option " << a << "\n";
            return std::nullopt;
        }
        o.named.emplace_back(a, argv[++i]);
    }
    return o;
}

// minisign from PATH, by its full path.
std::optional<std::string> minisign_program() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound is inclusive so that an empty last entry is still visited. For "/a:/b" start goes
    // 0, 3, 6, and 6 is past the size of 5, which ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / "minisign";
        // Relative entries are passed over, and so are empty ones, which leave just the relative
        // path "minisign".
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// The signature file minisign writes for `file` with the secret key and trusted comment.
Result<std::string> minisign_sign(const std::string& key, const std::filesystem::path& file,
                                  const std::string& comment) {
    auto program = minisign_program();
    if (!program) return Error{"minisign is not installed"};
    fs::path out = fs::temp_directory_path() / ("duvarel-signature-" + std::to_string(::getpid()));
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
    auto status = run_program(
        {{*program, "-S", "-s", key, "-m", file.string(), "-x", out.string(), "-t", comment}}, env);
    auto text = read_small_file(out.string(), 64 * 1024);
    std::error_code ec;
    fs::remove(out, ec);
    if (!status) return status.failure();
    if (*status != 0 || !text) return Error{"minisign could not sign with " + key};
    return *text;
}

int sign_manifest(int argc, char** argv) {
    auto o = options(argc, argv, {"--key", "--valid-days", "--expires"});
    if (!o || o->positional.size() != 1 || o->all("--key").empty() || o->all("--key").size() > 2) {
        std::cerr << "usage: duvarel-release sign-manifest MANIFEST --key KEY [--key KEY]"
                     " [--valid-days N | --expires TIME]\n";
        return 2;
    }
    const std::string manifest_path = o->positional.front();
    const UpdaterLimits limits;
    auto text = read_small_file(manifest_path, limits.manifest_bytes);
    if (!text) return fail("cannot read " + manifest_path);
    auto doc = parse_json(*text);
    if (!doc) return fail(doc.error());
    // A manifest the reader refuses gets no signature, and the version in the trusted comment
    // comes from the manifest itself.
    auto manifest = read_manifest(*doc, limits);
    if (!manifest) return fail(manifest.error());

    std::string expires;
    if (auto given = o->one("--expires")) {
        auto parsed = parse_rfc3339(*given);
        if (!parsed) return fail("invalid --expires: " + parsed.error());
        expires = parsed->text;
    } else {
        long days = 7;
        // Text without a leading number becomes 0 and fails the range check. An accepted 7 adds 7
        // * 86400 = 604800 seconds to the present time.
        if (auto valid = o->one("--valid-days")) days = std::strtol(valid->c_str(), nullptr, 10);
        if (days < 1 || days > 366) return fail("--valid-days must be between 1 and 366");
        expires = format_rfc3339_utc(static_cast<std::int64_t>(std::time(nullptr)) + days * 86400);
    }
    const std::string comment = "expires:" + expires + "\tversion:" + manifest->version.to_string();
    std::string signatures;
    // Each key signs the manifest itself, not the other key's output; the texts are joined in the
    // order of the --key options.
    for (const std::string& key : o->all("--key")) {
        auto signature = minisign_sign(key, manifest_path, comment);
        if (!signature) return fail(signature.error());
        signatures += *signature;
    }
    const std::string out = manifest_path + std::string(kManifestSignatureSuffix);
    if (Status written = replace_file(out, signatures); !written) return fail(written.error());
    std::cout << out << ": version " << manifest->version.to_string() << ", expires " << expires << "\n";
    return 0;
}

int sign_package(int argc, char** argv) {
    auto o = options(argc, argv, {"--key", "--version"});
    if (!o || o->positional.size() != 1 || !o->one("--version") || o->all("--key").empty() ||
        o->all("--key").size() > 2) {
        std::cerr << "usage: duvarel-release sign-package PACKAGE --version V --key KEY [--key KEY]\n";
        return 2;
    }
    // Parsed and written out again, so the signed comment has the parser's spelling of the
    // version, not the text typed.
    auto version = parse_semver(strip_v_prefix(*o->one("--version")));
    if (!version) return fail("invalid --version: " + version.error());
    const std::string package = o->positional.front();
    std::string signatures;
    for (const std::string& key : o->all("--key")) {
        auto signature = minisign_sign(key, package, "version:" + version->to_string());
        if (!signature) return fail(signature.error());
        signatures += *signature;
    }
    const std::string out = package + ".minisig";
    if (Status written = replace_file(out, signatures); !written) return fail(written.error());
    std::cout << base64_encode(signatures) << "\n";
    return 0;
}

int rotate(int argc, char** argv) {
    auto o = options(argc, argv, {"--key", "--successor", "--out"});
    if (!o || !o->positional.empty() || !o->one("--key") || !o->one("--successor")) {
        std::cerr
            << "usage: duvarel-release rotate --key CURRENT_KEY --successor SUCCESSOR_PUB [--out FILE]\n";
        return 2;
    }
    auto successor = read_small_file(*o->one("--successor"), 4096);
    if (!successor) return fail("cannot read " + *o->one("--successor"));
    const std::string successor_text = base64_encode(*successor);
    // Checked before signing, so that the key in force never vouches for a file that is no public
    // key. The unchecked dereference in the last message relies on this test too.
    if (!parse_minisign_public_key(successor_text))
        return fail(*o->one("--successor") + " is no minisign public key");
    auto statement = minisign_sign(*o->one("--key"), *o->one("--successor"), "successor:" + successor_text);
    if (!statement) return fail(statement.error());
    const std::string out = o->one("--out").value_or("latest.json" + std::string(kRotationStatementSuffix));
    if (Status written = replace_file(out, *statement); !written) return fail(written.error());
    std::cout << out << ": successor " << key_id_text(parse_minisign_public_key(successor_text)->key_id)
              << "\n";
    return 0;
}

}  // namespace duvarel
