#pragma once
// The start page's files carried inside the program, and the answers of the local origin.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvarel {

struct EmbeddedAsset {
    std::string_view key;       // "/index.html"
    const unsigned char* data;  // one Brotli stream
    std::size_t size;
    std::size_t original_size;
};

struct AssetTable {
    const EmbeddedAsset* entries;
    std::size_t count;
};

// The start page's five files (generated at build time).
AssetTable start_page_assets();

// What the program carries inside it for its pages, built once at startup and owned by the shell
// for the life of the process.
struct EmbeddedContext {
    AssetTable assets{};
    std::vector<std::string> script_hashes;  // our shell places no scripts in pages
};

EmbeddedContext build_embedded_context();

// The decompressed file under `key`, or nothing when there is none or it cannot be unpacked.
std::optional<std::string> load_asset(AssetTable table, std::string_view key);

// The key that a local request path (query and fragment allowed) resolves to, with the fallbacks
// ".html", "/index.html" and finally the start page.
std::string resolve_asset_key(AssetTable table, std::string_view request_path);

std::string content_type_for(std::string_view key);

struct LocalResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;
};

struct PagePolicy {
    std::string_view base_policy;
    std::vector<std::string> script_hashes;   // "'sha256-...'", for every page
    std::function<std::string()> make_nonce;  // fresh random number as text
};

// Answers a request to the local origin; `request_path` is the address without scheme and host.
LocalResponse answer_local_request(AssetTable table, std::string_view request_path, const PagePolicy& policy);

// Percent-decodes; bytes that do not form valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace duvarel
