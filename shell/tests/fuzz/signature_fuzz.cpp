// minisign signatures: a real signature of a real key, with one of its parts replaced by the
// fuzzer's bytes, so that every check runs (the key id, the signature, the trusted comment and its
// global signature, the signed version). A changed signature that still verifies is a fault.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/updater/minisign.h"

namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

std::string sign(const unsigned char* secret, std::string_view message) {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret);
    return {reinterpret_cast<const char*>(signature), sizeof signature};
}

// A signature file's four lines, and the decoded payloads of its two Base64 lines.
struct Signed {
    std::string data = "the package's bytes";
    std::string pubkey;  // Base64 of the key file
    std::string untrusted = "untrusted comment: signature from minisign secret key";
    std::string algorithm_and_id;  // "ED" and the key id
    std::string signature;         // 64 bytes
    std::string trusted = "timestamp:1766000000\tfile:duvarel.deb\tversion:1.2.0";
    std::string global;  // 64 bytes

    Signed() {
        if (sodium_init() < 0) __builtin_trap();
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(pk, sk, seed);
        const std::string id = "\x16\x13\xa0\xda\x97\x28\x2f\x8d";
        pubkey = base64("untrusted comment: minisign public key\n" +
                        base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n");
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        algorithm_and_id = "ED" + id;
        signature = sign(sk, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
        global = sign(sk, signature + trusted);
    }
    std::string file() const {
        return untrusted + "\n" + base64(algorithm_and_id + signature) + "\ntrusted comment: " + trusted +
               "\n" + base64(global) + "\n";
    }
};

const Signed& original() {
    static const Signed s;
    return s;
}

bool same(const duvarel::MinisignSignature& a, const duvarel::MinisignSignature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const Signed& o = original();
    Signed s = o;
    const std::string input(reinterpret_cast<const char*>(bytes + 1), size - 1);
    std::string file;
    switch (bytes[0] % 8) {
        case 0: s.untrusted = input; break;
        case 1:
            s.algorithm_and_id = input.substr(0, 10),
            s.signature = input.substr(std::min<std::size_t>(10, input.size()));
            break;
        case 2: s.trusted = input; break;
        case 3: s.global = input; break;
        case 4: s.data = input; break;
        case 5: s.signature = input; break;
        default: break;
    }
    file = s.file();
    if (bytes[0] % 8 == 6) {
        // the file's text itself, the fuzzer's bytes written over it from its start
        for (std::size_t i = 0; i < input.size() && i < file.size(); ++i) file[i] = input[i];
    } else if (bytes[0] % 8 == 7) {
        file = input;  // a whole file of the fuzzer's own
    }
    const std::string encoded = base64(file);
    auto data = std::span(reinterpret_cast<const std::uint8_t*>(s.data.data()), s.data.size());
    duvarel::Status verified = duvarel::verify_minisign(data, o.pubkey, encoded, "1.2.0");
    if (verified) {
        auto got = duvarel::parse_minisign_signature(encoded);
        auto want = duvarel::parse_minisign_signature(base64(o.file()));
        if (!got || !want || !same(*got, *want) || s.data != o.data) __builtin_trap();
    }
    return 0;
}
