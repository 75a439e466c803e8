/*
 * Decodes and encodes standard padded Base64. Decoding is strict: symbols, padding and length are
 * checked over the whole text before a byte is produced, and leftover bits are checked last, so an
 * accepted text is the only spelling of its bytes. Encoding is left to libsodium.
 */
#include "lib/updater/base64.h"

#include <sodium.h>

#include <array>

namespace duvarel {
namespace {

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    // -1 marks a byte outside the alphabet; 0 cannot, being the value of 'A'.
    for (int& v : t) v = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}
constexpr std::array<int, 256> kTable = make_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
    return std::string("Invalid ") + what + " " + std::to_string(byte) + ", offset " +
           std::to_string(offset) + ".";
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    // Symbols end at the first '='; only '=' may follow it.
    std::size_t symbols = text.find('=');
    if (symbols == std::string_view::npos) symbols = text.size();
    for (std::size_t i = 0; i < symbols; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (kTable[c] < 0) return Error{symbol_error("symbol", c, i), ErrorKind::Encoding};
    }
    for (std::size_t i = symbols; i < text.size(); ++i) {
        if (text[i] != '=') {
            // a symbol after padding: the padding itself is out of place
            return Error{symbol_error("symbol", '=', symbols), ErrorKind::Encoding};
        }
    }
    // Four symbols carry three bytes; a single one left over holds 6 bits, too few for a byte.
    if (symbols % 4 == 1)
        return Error{"Invalid input length: " + std::to_string(symbols), ErrorKind::Encoding};
    std::size_t pads = text.size() - symbols;
    // 6 symbols need 2 pads and 7 need 1; the outer modulo turns the 4 that 8 symbols would give
    // into 0.
    std::size_t expected_pads = (4 - symbols % 4) % 4;
    if (pads != expected_pads) return Error{"Invalid padding", ErrorKind::Encoding};

    std::string out;
    out.reserve(symbols * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        // Older bits fall off the top of the accumulator harmlessly: at most 12 low bits are still
        // wanted here.
        acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The last symbol must not carry bits beyond the data.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // "QQ==" decodes to "A" with four zero bits left; "QR==" would give the same byte but
        // leaves 0001, so it is refused.
        return Error{symbol_error("last symbol", static_cast<unsigned char>(text[symbols - 1]), symbols - 1),
                     ErrorKind::Encoding};
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // The length libsodium reports includes the terminating NUL that it writes.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace duvarel
