#include "lib/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "lib/core/utf8.h"
#include "lib/updater/base64.h"
#include "lib/updater/semver.h"

namespace duvarel {
namespace {

const char* kInvalidEncoding = "Invalid encoding in minisign data";
const char* kUnsupported = "This signature algorithm is not supported by this implementation";

// The text of a minisign file given as Base64.
Result<std::string> decode_file(std::string_view base64_text, const char* what) {
    auto bytes = base64_decode(base64_text);
    if (!bytes) return bytes.failure();
    if (!is_valid_utf8(*bytes)) {
        return Error{std::string("failed to decode base64 ") + what + " `" + bounded_text(base64_text, 80) +
                         "`: the decoded text is not UTF-8; make sure it is valid base64. A " + what +
                         " must be the contents of the `.sig` file produced by the packaging step, "
                         "as a string",
                     ErrorKind::Encoding};
    }
    return *bytes;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

Result<std::string> decode_line(std::string_view line, std::size_t expected) {
    auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != expected) return Error{kInvalidEncoding, ErrorKind::Encoding};
    return *bytes;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text) {
    auto text = decode_file(base64_text, "key");
    if (!text) return text.failure();
    auto l = lines(*text);
    if (l.size() < 2) return Error{kInvalidEncoding, ErrorKind::Encoding};
    auto bytes = decode_line(l[1], 42);
    if (!bytes) return bytes.failure();
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
        return Error{kUnsupported, ErrorKind::UnsupportedAlgorithm};
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
    auto text = decode_file(base64_text, "signature");
    if (!text) return text.failure();
    auto l = lines(*text);
    if (l.size() < 2) return Error{kInvalidEncoding, ErrorKind::Encoding};
    auto bytes = decode_line(l[1], 74);
    if (!bytes) return bytes.failure();
    MinisignSignature sig;
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
        sig.prehashed = false;
    } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
        sig.prehashed = true;
    } else {
        return Error{kUnsupported, ErrorKind::UnsupportedAlgorithm};
    }
    std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(sig.signature.data(), bytes->data() + 10, 64);
    constexpr std::string_view prefix = "trusted comment: ";
    if (l.size() < 4 || l[2].substr(0, prefix.size()) != prefix)
        return Error{kInvalidEncoding, ErrorKind::Encoding};
    sig.trusted_comment = std::string(l[2].substr(prefix.size()));
    auto global = decode_line(l[3], 64);
    if (!global) return global.failure();
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Status verify_minisign(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                       std::string_view signature_base64, std::string_view announced_version,
                       const std::array<std::uint8_t, 64>* blake2b) {
    auto key = parse_minisign_public_key(pubkey_base64);
    if (!key) return key.failure();
    auto sig = parse_minisign_signature(signature_base64);
    if (!sig) return sig.failure();
    if (sig->key_id != key->key_id) {
        return Error{"The signature was created with a different key than the one provided",
                     ErrorKind::WrongKey};
    }
    if (sodium_init() < 0) return Error{"The signature verification failed", ErrorKind::BadSignature};

    bool ok;
    if (sig->prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        if (blake2b) {
            digest = *blake2b;
        } else {
            crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        }
        ok = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                         key->key.data()) == 0;
    } else {
        ok = crypto_sign_verify_detached(sig->signature.data(), data.data(), data.size(), key->key.data()) ==
             0;
    }
    if (ok) {
        std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
        global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
        ok = crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                         key->key.data()) == 0;
    }
    if (!ok) return Error{"The signature verification failed", ErrorKind::BadSignature};

    // The version the release was signed for, when the trusted comment names one.
    std::string_view comment = sig->trusted_comment;
    std::size_t start = 0;
    while (start <= comment.size()) {
        std::size_t end = comment.find('\t', start);
        if (end == std::string_view::npos) end = comment.size();
        std::string_view field = comment.substr(start, end - start);
        constexpr std::string_view tag = "version:";
        if (field.substr(0, tag.size()) == tag) {
            std::string_view signed_version = field.substr(tag.size());
            auto a = parse_semver(strip_v_prefix(signed_version));
            auto b = parse_semver(strip_v_prefix(announced_version));
            bool same = a && b ? compare(*a, *b) == 0 : signed_version == announced_version;
            if (!same) {
                return Error{"The update was signed for version " + std::string(signed_version) +
                                 " but the update endpoint announced version " +
                                 std::string(announced_version) +
                                 ". The endpoint response may have been tampered with to force "
                                 "installing a different release.",
                             ErrorKind::SignedVersion};
            }
            break;
        }
        start = end + 1;
    }
    return ok_status();
}

}  // namespace duvarel
