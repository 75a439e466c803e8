#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace duvarel {

inline constexpr std::string_view kScriptNoncePlaceholder = "%DUVAREL_SCRIPT_NONCE%";
inline constexpr std::string_view kStyleNoncePlaceholder = "%DUVAREL_STYLE_NONCE%";

// A fresh nonce: 64 bits from the system's random source, in decimal.
std::string random_nonce();

// The Content-Security-Policy of a served page, made from `base_policy` (the program's own):
// nonce placeholders in `page` are replaced by fresh numbers, and script-src gains 'self', the
// nonces and the hashes when any apply.
std::string page_content_security_policy(std::string_view base_policy, std::string& page,
                                         const std::vector<std::string>& script_hashes,
                                         const std::function<std::string()>& make_nonce);

}  // namespace duvarel
