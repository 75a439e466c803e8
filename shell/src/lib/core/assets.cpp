#include "lib/core/assets.h"

#include <brotli/decode.h>

#include "lib/core/ascii.h"
#include "lib/core/csp.h"
#include "lib/core/utf8.h"

namespace duvarel {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

const EmbeddedAsset* find_asset(AssetTable table, std::string_view key) {
    for (std::size_t i = 0; i < table.count; ++i) {
        if (table.entries[i].key == key) return &table.entries[i];
    }
    return nullptr;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' with fewer than two characters after it, or without two hexadecimal digits, stays
        // as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit(text[i + 1]);
            int lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    // Converted after all escapes are decoded, because one character may span several: "%C3%A9" is
    // a single é.
    return to_utf8_lossy(bytes);
}

EmbeddedContext build_embedded_context() {
    EmbeddedContext context;
    context.assets = start_page_assets();
    return context;
}

std::optional<std::string> load_asset(AssetTable table, std::string_view key) {
    const EmbeddedAsset* asset = find_asset(table, key);
    if (!asset) return std::nullopt;
    std::string out(asset->original_size, '\0');
    std::size_t size = out.size();
    // `size` goes in as the room available and comes back as the bytes written; a stream of any
    // other length than recorded counts as unreadable.
    if (BrotliDecoderDecompress(asset->size, asset->data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset->original_size) {
        return std::nullopt;
    }
    return out;
}

std::string resolve_asset_key(AssetTable table, std::string_view request_path) {
    // Cut before decoding, so an escaped "%3F" remains part of the path and does not start a
    // query.
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = percent_decode_lossy(path);
    if (decoded.empty()) decoded = "index.html";

    // A leading "/" and the path's components; empty and "." components drop out.
    std::string key;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        std::string_view part = std::string_view(decoded).substr(start, end - start);
        // "a//./b" becomes "/a/b". A ".." gets no special meaning: keys are compared as text, not
        // looked up in a file system.
        if (!part.empty() && part != ".") key += "/" + std::string(part);
        start = end + 1;
    }
    if (key.empty()) key = "/index.html";

    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (find_asset(table, candidate)) return candidate;
    }
    // Returned without a lookup; if the table lacks it, load_asset finds nothing and the answer is
    // a 500.
    return "/index.html";
}

std::string content_type_for(std::string_view key) {
    if (ends_with(key, ".html")) return "text/html; charset=utf-8";
    if (ends_with(key, ".js")) return "text/javascript; charset=utf-8";
    if (ends_with(key, ".css")) return "text/css; charset=utf-8";
    if (ends_with(key, ".png")) return "image/png";
    if (ends_with(key, ".json")) return "application/json";
    return "application/octet-stream";
}

LocalResponse answer_local_request(AssetTable table, std::string_view request_path,
                                   const PagePolicy& policy) {
    std::string key = resolve_asset_key(table, request_path);
    std::optional<std::string> body = load_asset(table, key);
    if (!body) {
        return {500, "text/plain; charset=utf-8", "asset not found or unreadable: " + key, {}};
    }
    LocalResponse response{200, content_type_for(key), std::move(*body), {}};
    if (ends_with(key, ".html")) {
        // Reads response.body because `body` has been moved from by now.
        response.content_security_policy = page_content_security_policy(
            policy.base_policy, response.body, policy.script_hashes, policy.make_nonce);
    }
    return response;
}

}  // namespace duvarel
