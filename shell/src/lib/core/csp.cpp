/*
 * Builds the Content-Security-Policy header for one page while filling in that page's nonces. The
 * base policy is split into directives, placeholders in the page are swapped for fresh nonces, the
 * matching sources are added to script-src and style-src, and the list is joined again. Page and
 * header belong together: the header vouches for just the nonces written into the page by the same
 * call.
 */
#include "lib/core/csp.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace duvarel {

// Decimal digits are valid in a CSP nonce and in an HTML attribute, so the text goes into both
// without escaping.
std::string random_nonce() {
    static const int initialised = sodium_init();  // the library's own set-up, once
    (void)initialised;
    std::uint64_t value = 0;
    randombytes_buf(&value, sizeof value);
    return std::to_string(value);
}
namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> out;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last part still ends the loop: a policy ending in
    // ";" gives one more part without words, which is dropped below.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::vector<std::string> words;
        std::string_view part = policy.substr(start, end - start);
        std::size_t i = 0;
        while (i < part.size()) {
            while (i < part.size() && part[i] == ' ') ++i;
            std::size_t j = part.find(' ', i);
            if (j == std::string_view::npos) j = part.size();
            if (j > i) words.emplace_back(part.substr(i, j - i));
            i = j;
        }
        if (!words.empty()) {
            Directive d{std::move(words.front()), {}};
            d.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
            out.push_back(std::move(d));
        }
        start = end + 1;
    }
    return out;
}

// Each occurrence gets a nonce of its own. The placeholder must not be empty, as an empty one
// would match for ever.
std::vector<std::string> replace_nonces(std::string& page, std::string_view placeholder,
                                        const std::function<std::string()>& make_nonce) {
    std::vector<std::string> sources;
    std::size_t pos = 0;
    while ((pos = page.find(placeholder, pos)) != std::string::npos) {
        std::string nonce = make_nonce();
        page.replace(pos, placeholder.size(), nonce);
        // Continues behind the inserted text, so a nonce is never searched itself.
        pos += nonce.size();
        sources.push_back("'nonce-" + nonce + "'");
    }
    return sources;
}

void extend(std::vector<Directive>& directives, const std::string& name,
            const std::vector<std::string>& additions) {
    // With nothing to add, the directive is neither created nor given 'self', and the base policy
    // stands as written.
    if (additions.empty()) return;
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
        directives.push_back({name, {}});
        // push_back may have moved the elements, so the iterator is taken anew.
        it = directives.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
        it->sources.push_back("'self'");
    }
    it->sources.insert(it->sources.end(), additions.begin(), additions.end());
}

}  // namespace

std::string page_content_security_policy(std::string_view base_policy, std::string& page,
                                         const std::vector<std::string>& script_hashes,
                                         const std::function<std::string()>& make_nonce) {
    std::vector<Directive> directives = parse_policy(base_policy);
    // This edits the page in place: a second call on the same page finds no placeholders left and
    // yields no nonces. With the base "img-src *", one script placeholder and the nonce 42, the
    // result is "img-src *; script-src 'self' 'nonce-42'".
    std::vector<std::string> script = replace_nonces(page, kScriptNoncePlaceholder, make_nonce);
    script.insert(script.end(), script_hashes.begin(), script_hashes.end());
    extend(directives, "script-src", script);
    extend(directives, "style-src", replace_nonces(page, kStyleNoncePlaceholder, make_nonce));

    std::string header;
    for (const Directive& d : directives) {
        if (!header.empty()) header += "; ";
        header += d.name;
        for (const std::string& s : d.sources) header += " " + s;
    }
    return header;
}

}  // namespace duvarel
