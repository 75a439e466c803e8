#pragma once
// Asking the update server whether a newer release is published.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"
#include "lib/updater/http.h"
#include "lib/updater/manifest.h"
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
    std::string install_mode;
    std::string product_name;
    std::vector<std::string> args;  // the process's arguments, the program first
    bool relaunch = true;
    std::function<void()> exit_cleanup;
    std::string extra_trusted_pem;
    ProxyLookup proxy_for;  // empty: libcurl's own environment variables
};

struct Updater {
    UpdaterSettings settings;
    BuildFacts facts;
    std::string product_name;
    std::vector<std::string> args;
    std::function<void()> exit_cleanup;
    std::string extra_trusted_pem;
    ProxyLookup proxy_for;  // for the download
};

// Fails with "Updater does not have any endpoints set." without endpoints, and with "Failed to
// determine updater package extract path." when the executable's folder is unknown.
Result<Updater> create_updater(UpdaterSettings settings, BuildFacts facts, std::string product_name,
                               std::vector<std::string> args, bool executable_folder_known,
                               std::function<void()> exit_cleanup);

// The endpoint with its template variables filled in.
std::string fill_endpoint_template(std::string endpoint, const BuildFacts& facts);

// One endpoint's answer: its status and body, or a transport failure.
struct FetchedAnswer {
    long status = 0;
    std::string body;
};
using ManifestFetch = std::function<Result<FetchedAnswer>(const std::string& url)>;

// A manifest is a few kilobytes; an answer above this (after content decoding) is refused.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// Fetches over HTTPS with "Accept: application/json"; bodies above `max_body` fail. Each hop goes
// through the proxy `proxy_for` names, or libcurl's own choice from the environment without it.
ManifestFetch https_manifest_fetch(std::string extra_trusted_pem, ProxyLookup proxy_for = {},
                                   std::size_t max_body = kMaxManifestBytes);

// No update: an empty optional.
Result<std::optional<UpdateRecord>> check_for_update(const Updater& updater, const ManifestFetch& fetch);

}  // namespace duvarel
