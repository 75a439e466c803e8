#pragma once
// The update manifest an endpoint answers with, in its per-platform or flat shape.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"
#include "lib/core/strict_json.h"
#include "lib/updater/limits.h"
#include "lib/updater/rfc3339.h"
#include "lib/updater/semver.h"

namespace duvarel {

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct Manifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<Timestamp> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;        // flat shape
    std::optional<std::string> signature;  // flat shape
};

// Reads a manifest from a parsed answer, its texts within `limits`; the error is the first problem
// in the documented order.
Result<Manifest> read_manifest(const JsonDocument& doc, const UpdaterLimits& limits);

// The facts of the running build that choose a package.
struct BuildFacts {
    std::string current_version;
    std::string target;                      // "linux", "windows"
    std::string arch;                        // "x86_64"
    std::optional<std::string> bundle_type;  // "nsis", "msi", "deb", "rpm", "appimage"
};

BuildFacts this_build_facts(const std::string& current_version);

// Keys tried in "platforms", in order.
std::vector<std::string> platform_keys(const BuildFacts& facts);

// The package chosen for this build: the flat url and signature, or the first platform key found.
Result<PlatformEntry> choose_package(const Manifest& manifest, const BuildFacts& facts);

}  // namespace duvarel
