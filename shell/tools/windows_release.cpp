/*
 * Turns a built installer into a signed release directory that an updater can read. Arguments are
 * checked before the disk is touched; then the installer is copied under its release name, signed
 * by the external minisign tool, and the signature checked in-process before the manifest changes.
 * The manifest comes last, so a failure in an earlier step leaves the previous latest.json in
 * place, though the new installer and signature may already be in the directory.
 */
#include "windows_release.h"

#include <sodium.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apt_repo.h"
#include "lib/core/platform_config.h"
#include "lib/core/system.h"
#include "lib/updater/base64.h"
#include "lib/updater/minisign.h"
#include "tool_support.h"

namespace duvarel {
namespace {

namespace fs = std::filesystem;

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

int windows_release(int argc, char** argv) {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    // Starts at 2, past the program and command names. An option takes the next argument whatever
    // it looks like, and a repeated option keeps its last value.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0) {
            if (i + 1 >= argc) return fail("option " + a + " needs a value");
            options[a] = argv[++i];
        } else {
            positional.push_back(a);
        }
    }
    // Once this passes, the later options[...] lookups of these three find a given value instead
    // of inserting an empty one.
    for (const char* required : {"--version", "--base-url", "--key"}) {
        if (!options.contains(required)) return fail(std::string("missing ") + required);
    }
    for (const auto& [name, value] : options) {
        if (name != "--version" && name != "--base-url" && name != "--key" && name != "--pubkey" &&
            name != "--notes") {
            return fail("unknown option " + name);
        }
    }
    if (positional.size() != 2)
        return fail("usage: duvarel-release windows-release DIR INSTALLER --version V ...");
    const fs::path dir = positional[0];
    const std::string version = options["--version"];
    auto installer = read_file(positional[1]);
    if (!installer) return fail("cannot read " + positional[1]);
    // An empty or one-byte file also compares unequal, so it is refused here too.
    if (installer->compare(0, 2, "MZ") != 0) return fail(positional[1] + " is no Windows program");

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot make " + dir.string() + ": " + ec.message());
    // With product name P and version 1.2.0 this gives P-1.2.0-setup.exe; the manifest URL below
    // ends in the same name.
    const std::string name = platform_config().product_name + "-" + version + "-setup.exe";
    const fs::path target = dir / name;
    fs::copy_file(positional[1], target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot write " + target.string() + ": " + ec.message());

    const fs::path signature_file = target.string() + ".minisig";
    Status signed_ok = run_tool({"minisign", "-S", "-s", options["--key"], "-m", target.string(), "-x",
                                 signature_file.string(), "-t", "version:" + version});
    if (!signed_ok) return fail("signing failed: " + signed_ok.error());
    auto signature = read_file(signature_file);
    if (!signature) return fail("cannot read " + signature_file.string());
    const std::string signature_text = base64_encode(*signature);
    // The check a client makes, with the key it carries.
    auto pubkey = options.contains("--pubkey") ? options["--pubkey"] : platform_config().updater_pubkey;
    // The signature was made over the copy in DIR, while this checks the bytes read from
    // INSTALLER, so both must hold the same content.
    Status verified = verify_minisign(
        std::span(reinterpret_cast<const std::uint8_t*>(installer->data()), installer->size()), pubkey,
        signature_text, version);
    if (!verified) return fail("the signature does not verify with the client's key: " + verified.error());

    // Trailing slashes go because one is added when the URL is joined: "base//" becomes "base",
    // then "base/<name>".
    std::string base = options["--base-url"];
    while (!base.empty() && base.back() == '/') base.pop_back();
    nlohmann::json manifest = nlohmann::json::object();
    if (auto old = read_file(dir / "latest.json")) {
        // With exceptions off, broken JSON yields a discarded value, which is no object, so one
        // test catches both bad syntax and a wrong top-level type.
        manifest = nlohmann::json::parse(*old, nullptr, false);
        if (!manifest.is_object()) return fail("latest.json in " + dir.string() + " is no manifest");
    }
    manifest["version"] = version;
    manifest["pub_date"] = utc_now();
    // Without --notes, notes from an earlier manifest stay.
    if (options.contains("--notes")) manifest["notes"] = options["--notes"];
    if (!manifest.contains("platforms") || !manifest["platforms"].is_object())
        manifest["platforms"] = nlohmann::json::object();
    // Assigns this one key only, which keeps the other platforms' entries.
    manifest["platforms"]["windows-x86_64"] = {{"url", base + "/" + name}, {"signature", signature_text}};
    Status written = replace_file((dir / "latest.json").string(), manifest.dump(2) + "\n");
    if (!written) return fail(written.error());
    std::cout << "ok: " << name << " (" << installer->size() << " bytes), signed for " << version
              << ", latest.json written\n";
    return 0;
}

}  // namespace duvarel
