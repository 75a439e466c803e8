#include "lib/updater/check.h"

#include <ctime>

#include "lib/core/navigation.h"
#include "lib/updater/http.h"

namespace duvarel {
namespace {

// The search resumes after the inserted text, so a value that itself contains the pattern cannot
// loop forever. The pattern must not be empty, since that would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

}  // namespace

// Settings that could never lead to an update are refused here, before any request is made.
Result<Updater> create_updater(UpdaterSettings settings, BuildFacts facts, std::string product_name,
                               std::vector<std::string> args, bool executable_folder_known) {
    if (settings.endpoints.empty())
        return Error{"Updater does not have any endpoints set.", ErrorKind::Settings};
    if (!executable_folder_known) {
        return Error{"Failed to determine updater package extract path.", ErrorKind::Settings};
    }
    return Updater{std::move(settings), std::move(facts), std::move(product_name), std::move(args)};
}

// With target "linux" and version "1.2.3", "/{{target}}/{{current_version}}" becomes
// "/linux/1.2.3". The percent-encoded spelling of the braces is filled first, then the plain one.
// Values go in as they are, without URL escaping.
std::string fill_endpoint_template(std::string endpoint, const BuildFacts& facts) {
    // Kept in a local because the table below holds pointers to its values.
    const std::string bundle = facts.bundle_type.value_or("unknown");
    const std::pair<const char*, const std::string*> vars[] = {{"current_version", &facts.current_version},
                                                               {"target", &facts.target},
                                                               {"arch", &facts.arch},
                                                               {"bundle_type", &bundle}};
    for (const auto& [name, value] : vars) {
        replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", *value);
    }
    for (const auto& [name, value] : vars) {
        replace_all(endpoint, "{{" + std::string(name) + "}}", *value);
    }
    return endpoint;
}

ManifestFetch https_manifest_fetch(const UpdaterLimits& limits, std::string extra_trusted_pem,
                                   ProxyLookup proxy_for, bool fresh) {
    return [limits, pem = std::move(extra_trusted_pem), proxy_for = std::move(proxy_for),
            fresh](const std::string& url) -> Result<FetchedAnswer> {
        const std::size_t max_body = limits.manifest_bytes;
        FetchedAnswer answer;
        Error too_large;
        HttpOptions options{"application/json", pem};
        options.limits = limits;
        options.proxy_for = proxy_for;
        if (fresh) options.headers = {"Cache-Control: no-cache"};
        auto response = http_get(
            url, options,
            [&](const HttpResponse& head) {
                answer.status = head.status;
                return head.status >= 200 && head.status <= 299;  // other bodies are not read
            },
            [&](const char* data, std::size_t size) {
                if (answer.body.size() + size > max_body) {
                    too_large = {"request or response body error for url (" + url +
                                     "): the answer is larger than " + std::to_string(max_body) + " bytes",
                                 ErrorKind::TooLarge};
                    return false;
                }
                answer.body.append(data, size);
                return true;
            },
            &too_large);
        if (!response) return response.failure();
        answer.status = response->status;
        return answer;
    };
}

namespace {

// One endpoint's manifest that the client trusts, with the JSON value as received.
struct TrustedManifest {
    Manifest manifest;
    ManifestTrust trust;
    nlohmann::json raw;
};

// What asking one endpoint ended in: a manifest, an error to remember and go on with, or an end of
// the whole check (204, a body that is no JSON).
struct EndpointAnswer {
    std::optional<TrustedManifest> kept;
    std::optional<Error> remembered;
    std::optional<Result<std::optional<UpdateRecord>>> end;
};

EndpointAnswer ask_endpoint(const std::string& url, const ManifestFetch& fetch, const Updater& updater,
                            const UpdaterLimits& limits, const CheckMemory& mem) {
    auto answer = fetch(url);
    if (!answer) return {std::nullopt, answer.failure(), std::nullopt};
    if (answer->status == 204) return {std::nullopt, std::nullopt, std::optional<UpdateRecord>{}};
    if (answer->status < 200 || answer->status > 299) return {};

    auto doc = parse_json(answer->body);
    if (!doc) return {std::nullopt, std::nullopt, Error{doc.error(), ErrorKind::Manifest}};
    auto read = read_manifest(*doc, limits);
    if (!read) return {std::nullopt, Error{read.error(), ErrorKind::Manifest}, std::nullopt};
    // The detached signature beside it, and the rotation statement when it is needed; an answer
    // outside 200 to 299 means the server has none.
    auto beside = [&](std::string_view suffix) -> std::optional<std::string> {
        auto file = fetch(beside_manifest(url, suffix));
        if (!file || file->status < 200 || file->status > 299 || file->body.size() > limits.signature_text)
            return std::nullopt;
        return std::move(file->body);
    };
    ManifestTrustInput input{answer->body, read->version, beside(kManifestSignatureSuffix),
                             [&] { return beside(kRotationStatementSuffix); }};
    auto trusted = check_manifest_trust(input, updater.settings, mem.state, mem.now);
    if (!trusted) return {std::nullopt, trusted.failure(), std::nullopt};
    return {TrustedManifest{std::move(*read), std::move(*trusted), std::move(doc->value)}, std::nullopt,
            std::nullopt};
}

Result<std::optional<UpdateRecord>> update_record(const Updater& updater, TrustedManifest kept,
                                                  CheckMemory& mem) {
    auto current = parse_semver(updater.facts.current_version);
    if (!current) return Error{current.error(), ErrorKind::Settings};
    if (!(kept.manifest.version > *current)) {
        mem.accepted = std::move(kept.trust.state);
        return std::optional<UpdateRecord>{};
    }

    auto package = choose_package(kept.manifest, updater.facts);
    if (!package) return Error{package.error(), ErrorKind::Manifest};
    // The download is https only; anything else could only fail after the player said yes.
    if (std::optional<ParsedUrl> url = parse_url(package->url); !url || url->scheme != "https") {
        return Error{"invalid value: the download URL must use https", ErrorKind::Manifest};
    }

    UpdateRecord record;
    record.version = kept.manifest.version.to_string();
    record.current_version = current->to_string();
    record.date = kept.manifest.pub_date;
    record.notes = kept.manifest.notes;
    record.download_url = package->url;
    record.signature = package->signature;
    record.raw_manifest = std::move(kept.raw);
    record.pubkey = updater.settings.pubkey;
    record.trusted_keys = kept.trust.keys;
    record.install_mode = updater.settings.install_mode;
    record.product_name = updater.product_name;
    record.args = updater.args;
    record.relaunch = true;
    mem.accepted = std::move(kept.trust.state);
    return std::optional<UpdateRecord>(std::move(record));
}

}  // namespace

Result<std::optional<UpdateRecord>> check_for_update(const Updater& updater, const ManifestFetch& fetch,
                                                     const UpdaterLimits& limits, CheckMemory* memory,
                                                     const ManifestFetch& fresh_fetch) {
    CheckMemory own{static_cast<std::int64_t>(std::time(nullptr)), {}};
    CheckMemory& mem = memory ? *memory : own;
    mem.accepted.reset();
    std::optional<Error> remembered;
    std::optional<TrustedManifest> kept;
    for (const std::string& endpoint : updater.settings.endpoints) {
        std::string url = fill_endpoint_template(endpoint, updater.facts);
        std::optional<ParsedUrl> parsed = parse_url(url);
        if (!parsed || parsed->host.empty()) {
            return Error{"relative URL without a base: " + url, ErrorKind::Settings};
        }
        EndpointAnswer answer = ask_endpoint(url, fetch, updater, limits, mem);
        // A cache may serve a manifest and a signature of two publications: both once more, fresh.
        if (answer.remembered && answer.remembered->kind == ErrorKind::ManifestTrust && fresh_fetch)
            answer = ask_endpoint(url, fresh_fetch, updater, limits, mem);
        if (answer.end) return std::move(*answer.end);
        if (answer.remembered) {
            remembered = std::move(answer.remembered);
            continue;
        }
        if (!answer.kept) continue;
        kept = std::move(answer.kept);
        remembered.reset();
        break;
    }
    if (remembered) return *remembered;
    if (!kept) return Error{"Could not fetch a valid release JSON from the remote", ErrorKind::Manifest};
    return update_record(updater, std::move(*kept), mem);
}

}  // namespace duvarel
