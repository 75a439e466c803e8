#pragma once
// Asking the update server whether a newer release is published.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"
#include "lib/updater/http.h"
#include "lib/updater/limits.h"
#include "lib/updater/manifest.h"
#include "lib/updater/manifest_trust.h"
#include "lib/updater/settings.h"

namespace duvarel {

// Everything a download-and-install needs, carried from the check.
struct UpdateRecord {
    std::string version;
    std::string current_version;
    std::optional<Timestamp> date;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;
    nlohmann::json raw_manifest;

    std::string pubkey;
    std::vector<std::string> trusted_keys;  // the keys its package may be signed by (pubkey when empty)
    std::string install_mode;
    std::string product_name;
    std::vector<std::string> args;  // the process's arguments, the program first
    bool relaunch = true;
};

struct Updater {
    UpdaterSettings settings;
    BuildFacts facts;
    std::string product_name;
    std::vector<std::string> args;
};

// Fails with "Updater does not have any endpoints set." without endpoints, and with "Failed to
// determine updater package extract path." when the executable's folder is unknown.
Result<Updater> create_updater(UpdaterSettings settings, BuildFacts facts, std::string product_name,
                               std::vector<std::string> args, bool executable_folder_known);

// The endpoint with its template variables filled in.
std::string fill_endpoint_template(std::string endpoint, const BuildFacts& facts);

// One endpoint's answer: its status and body, or a transport failure.
struct FetchedAnswer {
    long status = 0;
    std::string body;
};
using ManifestFetch = std::function<Result<FetchedAnswer>(const std::string& url)>;

// Fetches over HTTPS with "Accept: application/json" within `limits` (bodies above its manifest
// size fail). Each hop goes through the proxy `proxy_for` names, or libcurl's own choice from the
// environment without it. `fresh` adds "Cache-Control: no-cache": caches on the way ask the server
// again instead of answering from what they kept.
ManifestFetch https_manifest_fetch(const UpdaterLimits& limits, std::string extra_trusted_pem,
                                   ProxyLookup proxy_for = {}, bool fresh = false);

// What the check knows of time and of the manifests accepted before. Once the check has passed
// with a signed manifest, `accepted` holds the state to write; it stays empty otherwise, and the
// state file is then left as it is.
struct CheckMemory {
    std::int64_t now = 0;  // Unix time
    UpdateState state;
    std::optional<UpdateState> accepted = std::nullopt;
};

// No update: an empty optional. Errors carry their kind: Settings, Transport, TooLarge, Manifest,
// ManifestTrust. A manifest whose signature the client refuses is asked for once more, with its
// signature, through `fresh_fetch` when there is one (a cache may hold one of the two from before
// the other was replaced); refused again, it is passed over like an invalid one (the next endpoint
// is asked). Without `memory`: the system's clock and no state.
Result<std::optional<UpdateRecord>> check_for_update(const Updater& updater, const ManifestFetch& fetch,
                                                     const UpdaterLimits& limits,
                                                     CheckMemory* memory = nullptr,
                                                     const ManifestFetch& fresh_fetch = {});

}  // namespace duvarel
