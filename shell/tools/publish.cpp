#include "publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apt_repo.h"
#include "lib/core/platform_config.h"
#include "lib/core/strict_json.h"
#include "lib/core/system.h"
#include "lib/updater/base64.h"
#include "lib/updater/check.h"
#include "lib/updater/limits.h"
#include "lib/updater/manifest.h"
#include "lib/updater/manifest_trust.h"
#include "lib/updater/minisign.h"
#include "lib/updater/rfc3339.h"
#include "lib/updater/semver.h"
#include "lib/updater/settings.h"
#include "manifest_signing.h"
#include "tool_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifestName = "latest.json";
constexpr const char* kAptFolder = "apt";
constexpr const char* kPackageKeyring = "usr/share/keyrings/duvarel-archive-keyring.gpg";

int publish_usage() {
    std::cerr
        << "usage: duvarel-release publish SITE PACKAGE... --key KEY [--key KEY] [--apt-key GPG_KEY]\n"
           "                               [--successor SUCCESSOR_PUB] [--expires TIME | --valid-days N]\n"
           "                               [--apt-valid-days N] [--base-url URL] [--notes TEXT] [--version "
           "V]\n";
    return 2;
}

struct PublishOptions {
    fs::path site;
    std::vector<fs::path> packages;
    std::vector<std::string> keys;
    std::optional<std::string> apt_key, successor, expires, valid_days, apt_valid_days, base_url, notes,
        version;
};

std::optional<PublishOptions> parse_publish(int argc, char** argv) {
    PublishOptions o;
    std::vector<std::string> positional;
    const std::map<std::string, std::optional<std::string>*> single = {
        {"--apt-key", &o.apt_key},
        {"--successor", &o.successor},
        {"--expires", &o.expires},
        {"--valid-days", &o.valid_days},
        {"--base-url", &o.base_url},
        {"--notes", &o.notes},
        {"--apt-valid-days", &o.apt_valid_days},
        {"--version", &o.version}};
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            positional.push_back(a);
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        std::string value = argv[++i];
        if (a == "--key") {
            std::error_code ec;
            o.keys.push_back(fs::absolute(value, ec).string());
        } else if (auto it = single.find(a); it != single.end() && !*it->second) {
            *it->second = value;
        } else {
            std::cerr << "unknown or repeated option " << a << "\n";
            return std::nullopt;
        }
    }
    if (positional.size() < 2 || o.keys.empty() || o.keys.size() > 2 || (o.expires && o.valid_days))
        return std::nullopt;
    if (o.successor) o.successor = fs::absolute(*o.successor).string();
    o.site = positional.front();
    o.packages.assign(positional.begin() + 1, positional.end());
    return o;
}

// One package of the release as it is published: its platform key, its name on the site.
struct Package {
    fs::path source;
    std::string platform = {};  // "linux-x86_64-deb", "windows-x86_64"
    std::string name = {};
    std::string bytes = {};
    std::string signatures = {};  // every key's, one after the other
    fs::path keyring = {};        // a .deb's apt keyring, extracted
};

// A folder removed with everything in it when the command ends.
struct Folder {
    fs::path path;
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

std::string output_of(const std::vector<std::string>& argv, const fs::path& scratch, Status& status) {
    const fs::path out = scratch / "output";
    status = run_tool(argv, out);
    return read_file(out).value_or("");
}

// The primary fingerprints gpg lists ("fpr" records right after "pub"/"sec" ones).
std::set<std::string> fingerprints(const std::string& colons) {
    std::set<std::string> found;
    std::istringstream in(colons);
    bool primary = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("pub:", 0) == 0 || line.rfind("sec:", 0) == 0) {
            primary = true;
        } else if (line.rfind("fpr:", 0) == 0 && primary) {
            const std::size_t end = line.size() - 1;  // "fpr:::::::::<fingerprint>:"
            const std::size_t begin = line.rfind(':', end - 1);
            found.insert(line.substr(begin + 1, end - begin - 1));
            primary = false;
        } else if (line.rfind("sub:", 0) == 0 || line.rfind("ssb:", 0) == 0) {
            primary = false;
        }
    }
    return found;
}

std::string joined(const std::set<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// The version an NSIS installer's version resource names ("ProductVersion"), if any.
std::optional<std::string> installer_version(const std::string& bytes) {
    std::string key;
    for (char c : std::string("ProductVersion")) key += std::string{c, '\0'};
    key += std::string(2, '\0');
    std::size_t at = bytes.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::size_t pos = at + key.size();
    while (pos < bytes.size() && bytes[pos] == '\0') ++pos;
    if (pos % 2 != at % 2) --pos;  // the value starts on a character's first byte
    std::string value;
    for (; pos + 1 < bytes.size() && (bytes[pos] != '\0' || bytes[pos + 1] != '\0'); pos += 2) {
        if (bytes[pos + 1] != '\0' || value.size() > 64) return std::nullopt;
        value += bytes[pos];
    }
    return value;
}

// What a package says of itself; its platform key and site name.
Status read_package(Package& p, const std::string& version, const std::string& product,
                    const fs::path& scratch) {
    auto bytes = read_file(p.source);
    if (!bytes) return Error{"cannot read " + p.source.string()};
    p.bytes = std::move(*bytes);
    if (p.source.extension() == ".exe") {
        if (p.bytes.compare(0, 2, "MZ") != 0) return Error{p.source.string() + " is no Windows program"};
        auto named = installer_version(p.bytes);
        if (!named) return Error{p.source.string() + " names no ProductVersion: is it the NSIS installer?"};
        if (*named != version)
            return Error{p.source.string() + " is version " + *named + ", the release " + version +
                         " (set the version in the configuration and build both again)"};
        p.platform = "windows-x86_64";
        p.name = product + "-" + version + "-setup.exe";
        return ok_status();
    }
    if (p.source.extension() != ".deb")
        return Error{p.source.string() +
                     ": a release takes the NSIS installer (.exe) and the Debian package (.deb)"};
    Status s = ok_status();
    std::istringstream fields(
        output_of({"dpkg-deb", "--show", "--showformat=${Package}\\n${Version}\\n${Architecture}\\n",
                   p.source.string()},
                  scratch, s));
    if (!s) return Error{p.source.string() + " is not a Debian package (" + s.error() + ")"};
    std::string name, deb_version, arch;
    std::getline(fields, name);
    std::getline(fields, deb_version);
    std::getline(fields, arch);
    if (deb_version != version)
        return Error{p.source.string() + " is version " + deb_version + ", the release " + version +
                     " (set the version in the configuration and build both again)"};
    if (arch != "amd64")
        return Error{p.source.string() + " is for " + arch + "; the client's builds are amd64"};
    p.platform = "linux-x86_64-deb";
    p.name = name + "_" + version + "_" + arch + ".deb";
    const fs::path files = scratch / ("deb-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(files, ec);
    if (!(s = run_tool({"dpkg-deb", "-x", p.source.string(), files.string()})))
        return Error{"cannot unpack " + p.source.string() + ": " + s.error()};
    p.keyring = scratch / "package-keyring.gpg";
    fs::copy_file(files / kPackageKeyring, p.keyring, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error{p.source.string() + " carries no /" + std::string(kPackageKeyring)};
    return ok_status();
}

// The apt source the package writes must name the repository this site holds, or apt never sees
// the release.
Status check_apt_source(const Package& deb, const std::string& repository, const fs::path& scratch) {
    const fs::path control = scratch / "control";
    std::error_code ec;
    fs::remove_all(control, ec);
    if (Status s = run_tool({"dpkg-deb", "-e", deb.source.string(), control.string()}); !s)
        return Error{"cannot read the control files of " + deb.source.string() + ": " + s.error()};
    std::istringstream postinst(read_file(control / "postinst").value_or(""));
    for (std::string line; std::getline(postinst, line);) {
        if (line.rfind("repository=", 0) != 0) continue;
        const std::string named = line.substr(11);
        if (named == repository) return ok_status();
        std::string text = deb.source.string();
        text += " adds the apt source " + named;
        text += ", not this site's repository " + repository;
        text += " (the configuration's aptRepository and endpoint disagree)";
        return Error{text};
    }
    return Error{deb.source.string() + " adds no apt source of the studio's"};
}

// The apt repository must be signed by a key of the keyring the package installs, or apt refuses it.
Status check_apt_key(const Package& deb, const std::optional<std::string>& apt_key, const fs::path& scratch) {
    if (!apt_key) return Error{"a Debian package needs --apt-key: the repository's signing key"};
    Status s = ok_status();
    auto carried = fingerprints(
        output_of({"gpg", "--batch", "--with-colons", "--show-keys", deb.keyring.string()}, scratch, s));
    if (!s) return Error{"cannot read the package's keyring: " + s.error()};
    auto signing = fingerprints(
        output_of({"gpg", "--batch", "--with-colons", "--list-secret-keys", *apt_key}, scratch, s));
    if (!s || signing.empty()) return Error{"no secret key " + *apt_key + " in the GnuPG keyring"};
    if (signing.size() != 1) return Error{*apt_key + " names more than one secret key: give its fingerprint"};
    if (!carried.contains(*signing.begin()))
        return Error{"the repository would be signed by " + *signing.begin() + " but " + deb.source.string() +
                     " trusts only " + joined(carried) +
                     " (apt would refuse the repository: put the key's public part in the configuration's "
                     "aptKey and build the package again)"};
    return ok_status();
}

// Signs with every key and checks each signature as the client does, with the keys it carries.
Status sign_each(Package& p, const fs::path& staged, const std::vector<std::string>& keys,
                 const std::vector<std::string>& client_keys, const std::string& version) {
    p.signatures.clear();
    for (const std::string& key : keys) {
        auto signature = minisign_sign(key, staged, "version:" + version);
        if (!signature) return signature.failure();
        Status ok =
            verify_minisign(std::span(reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size()),
                            client_keys, base64_encode(*signature), version);
        if (!ok)
            return Error{"the signature by " + key + " does not verify with the client's keys (" +
                         ok.error() + "): build the tool again after changing the keys in the configuration"};
        p.signatures += *signature;
    }
    return ok_status();
}

// Hard links of every file of `from` under `to`, so the staged site starts as the published one.
Status link_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return Error{"cannot make " + to.string() + ": " + ec.message()};
    if (!fs::exists(from)) return ok_status();
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_directory()) {
            fs::create_directories(target, ec);
        } else if (it->is_regular_file()) {
            fs::create_hard_link(it->path(), target, ec);
        }
        if (ec) return Error{"cannot stage " + it->path().string() + ": " + ec.message()};
    }
    if (ec) return Error{"cannot read " + from.string() + ": " + ec.message()};
    return ok_status();
}

// Readable by a web server: files 0644, folders 0755.
Status make_readable(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms(0755), ec);
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), it->is_directory() ? fs::perms(0755) : fs::perms(0644), ec);
        if (ec) return Error{"cannot change the mode of " + it->path().string() + ": " + ec.message()};
    }
    return ec ? Error{ec.message()} : ok_status();
}

// The order files reach the site: packages first, then the apt repository (InRelease last), then
// the rotation statement and the manifest's signature, and the manifest last of all, so a client
// (or a cache) never sees a manifest before what it names.
int publish_rank(const fs::path& relative) {
    const std::string name = relative.filename().string();
    if (name == kManifestName) return 5;
    if (name == std::string(kManifestName) + std::string(kManifestSignatureSuffix)) return 4;
    if (name == std::string(kManifestName) + std::string(kRotationStatementSuffix)) return 3;
    if (*relative.begin() == kAptFolder) return name == "InRelease" ? 2 : 1;
    return 0;
}

// Moves the staged files that differ from the published ones into the site, in publish order, then
// removes what the repository no longer holds.
Status move_into(const fs::path& stage, const fs::path& site) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(stage, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(fs::relative(it->path(), stage));
    if (ec) return Error{"cannot read " + stage.string() + ": " + ec.message()};
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return publish_rank(a) < publish_rank(b); });
    fs::create_directories(site, ec);
    fs::permissions(site, fs::perms(0755), ec);
    for (const fs::path& relative : files) {
        const fs::path from = stage / relative;
        const fs::path to = site / relative;
        if (fs::exists(to) && fs::equivalent(from, to, ec)) continue;
        fs::create_directories(to.parent_path(), ec);
        fs::permissions(to.parent_path(), fs::perms(0755), ec);
        fs::rename(from, to, ec);
        if (ec)
            return Error{"cannot move " + relative.string() + " into " + site.string() + ": " + ec.message()};
    }
    const std::set<fs::path> kept(files.begin(), files.end());
    std::vector<fs::path> gone;
    if (fs::exists(site / kAptFolder)) {
        for (auto it = fs::recursive_directory_iterator(site / kAptFolder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && !kept.contains(fs::relative(it->path(), site)))
                gone.push_back(it->path());
    }
    for (const fs::path& path : gone) fs::remove(path, ec);
    return ok_status();
}

// The client's settings, with the signature required whatever the configuration says.
UpdaterSettings client_settings() {
    UpdaterSettings settings = updater_settings(platform_config());
    settings.require_manifest_signature = true;
    return settings;
}

// The manifest's address the client asks, and the folder beside it.
std::string endpoint_folder(const std::string& endpoint) {
    return endpoint.substr(0, endpoint.rfind('/'));
}

// What a client that accepted the published manifest remembers; the empty state when there is
// none, or none the client accepts.
UpdateState previous_state(const fs::path& site, const UpdaterSettings& settings, std::int64_t now,
                           std::optional<SemVer>& version) {
    const UpdaterLimits limits;
    auto text = read_small_file((site / kManifestName).string(), limits.manifest_bytes);
    if (!text) return {};
    auto doc = parse_json(*text);
    if (!doc) return {};
    auto manifest = read_manifest(*doc, limits);
    if (!manifest) return {};
    version = manifest->version;
    auto beside = [&](std::string_view suffix) {
        return read_small_file((site / kManifestName).string() + std::string(suffix), limits.signature_text);
    };
    ManifestTrustInput input{*text, manifest->version, beside(kManifestSignatureSuffix),
                             [&] { return beside(kRotationStatementSuffix); }};
    auto trusted = check_manifest_trust(input, settings, {}, now);
    if (!trusted || !trusted->state) {
        std::cerr << "the published manifest is not one a client takes ("
                  << (trusted ? "unsigned" : trusted.error()) << "): judged as a client that took none\n";
        return {};
    }
    return *trusted->state;
}

// The check each platform's client makes of the staged site: its endpoint answered from the
// staged files, its keys, the signature required, the state of a client of the previous release.
Status judge_as_client(const fs::path& stage, const Package& p, const UpdateState& state,
                       const std::optional<SemVer>& previous, const std::string& version, std::int64_t now) {
    const PlatformConfig& platform = platform_config();
    const UpdaterSettings settings = client_settings();
    const std::string endpoint = settings.endpoints.front();
    BuildFacts facts;
    facts.current_version = previous && previous->to_string() != version ? previous->to_string() : "0.0.0";
    facts.target = p.platform.rfind("windows", 0) == 0 ? "windows" : "linux";
    facts.arch = "x86_64";
    facts.bundle_type = facts.target == "windows" ? "nsis" : "deb";
    auto updater = create_updater(settings, facts, platform.product_name, {"duvarel"}, true);
    if (!updater) return updater.failure();
    const UpdaterLimits limits;
    ManifestFetch fetch = [&](const std::string& url) -> Result<FetchedAnswer> {
        for (std::string_view suffix :
             {std::string_view(), kManifestSignatureSuffix, kRotationStatementSuffix}) {
            if (url != endpoint + std::string(suffix)) continue;
            auto text = read_file(stage / (std::string(kManifestName) + std::string(suffix)));
            return text ? FetchedAnswer{200, *text} : FetchedAnswer{404, ""};
        }
        return FetchedAnswer{404, ""};
    };
    CheckMemory memory{now, state};
    auto result = check_for_update(*updater, fetch, limits, &memory);
    if (!result) return Error{"a " + p.platform + " client refuses the release: " + result.error()};
    if (!*result)
        return Error{"a " + p.platform + " client of " + facts.current_version + " would see no update"};
    const UpdateRecord& record = **result;
    Status ok =
        verify_minisign(std::span(reinterpret_cast<const std::uint8_t*>(p.bytes.data()), p.bytes.size()),
                        record.trusted_keys.empty() ? std::vector{record.pubkey} : record.trusted_keys,
                        record.signature, record.version);
    if (!ok) return Error{"a " + p.platform + " client refuses " + p.name + ": " + ok.error()};
    return ok_status();
}

// The configuration's version unless --version names another (canonical form).
std::string release_version(const PublishOptions& o) {
    if (!o.version) return platform_config().version;
    auto parsed = parse_semver(strip_v_prefix(*o.version));
    return parsed ? parsed->to_string() : *o.version;
}

std::string utc_now_text() {
    return format_rfc3339_utc(static_cast<std::int64_t>(std::time(nullptr)));
}

Result<std::string> manifest_expiry(const PublishOptions& o, std::int64_t now) {
    if (o.expires) {
        auto parsed = parse_rfc3339(*o.expires);
        if (!parsed) return Error{"invalid --expires: " + parsed.error()};
        if (parsed->unix_seconds <= now) return Error{"--expires " + *o.expires + " has passed"};
        return parsed->text;
    }
    long days = o.valid_days ? std::strtol(o.valid_days->c_str(), nullptr, 10) : 7;
    if (days < 1 || days > 366) return Error{"--valid-days must be between 1 and 366"};
    return format_rfc3339_utc(now + days * 86400);
}

// Everything of the release in the staged site; nothing of the real site is touched.
Status stage_release(const PublishOptions& o, std::vector<Package>& packages, const fs::path& stage,
                     const fs::path& scratch, const std::string& base_url, const UpdateState& previous,
                     std::int64_t now) {
    const PlatformConfig& platform = platform_config();
    const std::string version = release_version(o);
    const UpdaterSettings settings = client_settings();
    std::optional<std::string> successor_text;
    if (o.successor) {
        auto successor = read_small_file(*o.successor, 4096);
        if (!successor) return Error{"cannot read " + *o.successor};
        successor_text = base64_encode(*successor);
        if (!parse_minisign_public_key(*successor_text))
            return Error{*o.successor + " is no minisign public key"};
        if (!settings.successor_pubkey.empty() && settings.successor_pubkey != *successor_text)
            return Error{*o.successor + " is not the configuration's successorPubkey"};
    }
    // Every key some client trusts: the configured ones, the successor a client learnt from the
    // published statement, the one this release's statement names.
    std::vector<std::string> client_keys = {settings.pubkey};
    for (const std::string& key :
         {settings.successor_pubkey, previous.successor, successor_text.value_or("")})
        if (!key.empty()) client_keys.push_back(key);

    auto expires = manifest_expiry(o, now);
    if (!expires) return expires.failure();
    nlohmann::json entries = nlohmann::json::object();
    for (Package& p : packages) {
        if (Status s = read_package(p, version, platform.product_name, scratch); !s) return s;
        if (entries.contains(p.platform)) return Error{"two packages for " + p.platform};
        if (p.platform == "linux-x86_64-deb") {
            const std::string repository = endpoint_folder(settings.endpoints.front()) + "/" + kAptFolder;
            if (Status s = check_apt_source(p, repository, scratch); !s) return s;
            if (Status s = check_apt_key(p, o.apt_key, scratch); !s) return s;
        }
        const fs::path staged = stage / p.name;
        if (auto published = read_file(o.site / p.name); published && *published != p.bytes)
            return Error{p.name +
                         " is already published with other contents; give the release a new version"};
        std::error_code ec;
        fs::remove(staged, ec);
        fs::copy_file(p.source, staged, ec);
        if (ec) return Error{"cannot stage " + p.name + ": " + ec.message()};
        if (Status s = sign_each(p, staged, o.keys, client_keys, version); !s) return s;
        if (Status s = replace_file(staged.string() + ".minisig", p.signatures); !s) return s;
        entries[p.platform] = {{"url", base_url + "/" + p.name}, {"signature", base64_encode(p.signatures)}};
    }

    // A platform the published manifest offers and this release does not would lose its updates.
    if (auto old = read_file(o.site / kManifestName)) {
        auto doc = nlohmann::json::parse(*old, nullptr, false);
        if (doc.is_object() && doc.contains("platforms") && doc["platforms"].is_object())
            for (const auto& [key, value] : doc["platforms"].items())
                if (!entries.contains(key))
                    return Error{"the published manifest offers " + key +
                                 " and the release has no package for it: its clients would see no update"};
    }

    nlohmann::json manifest = {{"version", version}, {"pub_date", utc_now_text()}, {"platforms", entries}};
    if (o.notes) manifest["notes"] = *o.notes;
    const fs::path manifest_path = stage / kManifestName;
    std::error_code ec;
    fs::remove(manifest_path, ec);  // a hard link to the published one
    if (Status s = replace_file(manifest_path.string(), manifest.dump(2) + "\n"); !s) return s;
    std::string signatures;
    for (const std::string& key : o.keys) {
        auto signature = minisign_sign(key, manifest_path, "expires:" + *expires + "\tversion:" + version);
        if (!signature) return signature.failure();
        signatures += *signature;
    }
    const std::string signature_path = manifest_path.string() + std::string(kManifestSignatureSuffix);
    fs::remove(signature_path, ec);
    if (Status s = replace_file(signature_path, signatures); !s) return s;

    if (successor_text) {
        auto statement = minisign_sign(o.keys.front(), *o.successor, "successor:" + *successor_text);
        if (!statement) return statement.failure();
        const std::string rotation_path = manifest_path.string() + std::string(kRotationStatementSuffix);
        fs::remove(rotation_path, ec);
        if (Status s = replace_file(rotation_path, *statement); !s) return s;
    }

    for (const Package& p : packages) {
        if (p.platform != "linux-x86_64-deb") continue;
        std::vector<std::string> args = {"duvarel-release", "apt-repo", (stage / kAptFolder).string(),
                                         p.source.string(), "--key",    *o.apt_key};
        if (o.apt_valid_days) args.insert(args.end(), {"--valid-days", *o.apt_valid_days});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::error_code ec_cwd;
        const fs::path cwd = fs::current_path(ec_cwd);
        const int written = apt_repo(static_cast<int>(argv.size()), argv.data());
        fs::current_path(cwd, ec_cwd);  // apt-repo works inside the repository's folder
        if (written != 0) return Error{"the apt repository could not be written"};
        args = {"duvarel-release", "apt-check",       (stage / kAptFolder).string(), "--min-days", "1",
                "--keyring",       p.keyring.string()};
        argv.clear();
        for (std::string& a : args) argv.push_back(a.data());
        if (apt_check(static_cast<int>(argv.size()), argv.data()) != 0)
            return Error{"apt refuses the repository with the package's own keyring"};
    }
    return make_readable(stage);
}

}  // namespace

int publish(int argc, char** argv) {
    auto o = parse_publish(argc, argv);
    if (!o) return publish_usage();
    const UpdaterSettings settings = client_settings();
    if (settings.endpoints.size() != 1) return fail("the client's configuration names no single endpoint");
    std::string base_url = o->base_url.value_or(endpoint_folder(settings.endpoints.front()));
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    if (base_url.rfind("https://", 0) != 0) return fail("--base-url must be an https address");

    std::error_code ec;
    const fs::path site = fs::absolute(o->site, ec).lexically_normal();
    if (site.filename().empty() || ec) return fail("invalid site folder " + o->site.string());
    o->site = site;
    fs::create_directories(site.parent_path(), ec);
    // Beside the site, so every staged file moves into it by a rename.
    std::string pattern =
        (site.parent_path() / ("." + site.filename().string() + ".publish-XXXXXX")).string();
    Folder scratch;
    if (::mkdtemp(pattern.data()) == nullptr) return fail("cannot make a folder beside " + site.string());
    scratch.path = pattern;
    const fs::path stage = scratch.path / "site";
    const fs::path work = scratch.path / "work";
    fs::create_directories(work, ec);
    if (Status s = link_tree(site, stage); !s) return fail(s.error());

    const std::int64_t now = std::time(nullptr);
    std::optional<SemVer> previous;
    const UpdateState state = previous_state(site, settings, now, previous);
    std::vector<Package> packages;
    for (const fs::path& source : o->packages) packages.push_back(Package{fs::absolute(source)});
    if (Status s = stage_release(*o, packages, stage, work, base_url, state, now); !s) return fail(s.error());
    const std::string version = release_version(*o);
    if (!parse_semver(version)) return fail("invalid --version " + version);
    for (const Package& p : packages)
        if (Status s = judge_as_client(stage, p, state, previous, version, now); !s) return fail(s.error());
    if (Status s = move_into(stage, site); !s) return fail(s.error());
    std::string names;
    for (const Package& p : packages) names += " " + p.platform;
    std::cout << "published " << version << " in " << site.string() << " for" << names << ", signed by "
              << o->keys.size() << (o->keys.size() == 1 ? " key" : " keys") << "\n";
    return 0;
}

}  // namespace duvarel
