#include <gtest/gtest.h>

#include <set>

#include "lib/core/assets.h"
#include "lib/core/csp.h"
#include "lib/core/platform_config.h"

namespace duvarel {
namespace {

// The counter lives inside the returned callable, so each policy built here numbers its nonces
// from 1. With no hashes given, the platform's policy should come through unchanged.
PagePolicy shipped_policy(std::vector<std::string> hashes = {}) {
    int n = 0;
    return {platform_config().content_security_policy, std::move(hashes),
            [n]() mutable { return std::to_string(++n); }};
}

TEST(Assets, TableHoldsTheStartPageCompressed) {
    AssetTable table = start_page_assets();
    ASSERT_EQ(table.count, 5u);
    for (const char* key : {"/index.html", "/splash.js", "/style.css", "/config.js", "/logo.png"}) {
        auto data = load_asset(table, key);
        EXPECT_TRUE(data && !data->empty()) << key;
    }
    // A PNG file opens with one non-ASCII byte followed by these three letters, hence the offset
    // of 1. Finding them shows that load_asset returns decompressed content.
    EXPECT_EQ(load_asset(table, "/logo.png")->substr(1, 3), "PNG");
    EXPECT_FALSE(load_asset(table, "/nothing"));
}

TEST(Assets, RequestPathsResolveToKeys) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/index.html?erro=1", "/index.html"},
        {"/index.html#top", "/index.html"},
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/splash.js", "/splash.js"},
        {"/splash", "/index.html"},  // only ".html" and "/index.html" are tried
        {"/index", "/index.html"},
        {"/sty%6Ce.css", "/style.css"},
        {"//./style.css/", "/style.css"},
        {"/nothing/here", "/index.html"},
        {"/%FF%FE.js", "/index.html"},
    };
    // The query and the fragment are cut off before the lookup, and %6C decodes to "l", which
    // gives "/style.css". Repeated slashes, a "." segment and a trailing slash are dropped. A path
    // that matches no key resolves to the start page, not to an error.
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_asset_key(start_page_assets(), c.path), c.key) << c.path;
    }
}

// A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD, and so does a sequence cut
// short, such as C3 alone. Escapes without two hex digits stay as written.
TEST(Assets, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode_lossy("a%20b"), "a b");
    EXPECT_EQ(percent_decode_lossy("%C3%A9"), "\xC3\xA9");
    EXPECT_EQ(percent_decode_lossy("%FFx"), "\xEF\xBF\xBDx");
    EXPECT_EQ(percent_decode_lossy("%C3"), "\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
}

TEST(Assets, PagesCarryThePolicyOtherFilesDoNot) {
    auto page = answer_local_request(start_page_assets(), "/index.html?erro=1", shipped_policy());
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    ASSERT_TRUE(page.content_security_policy);
    EXPECT_EQ(*page.content_security_policy, platform_config().content_security_policy);
    EXPECT_NE(page.content_security_policy->find("connect-src 'none'"), std::string::npos);

    auto script = answer_local_request(start_page_assets(), "/splash.js", shipped_policy());
    EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
    EXPECT_FALSE(script.content_security_policy);
}

TEST(Assets, MissingStartPageAnswers500) {
    // With no entries even the fallback key has nothing behind it, which is the one case here that
    // answers 500 rather than 200.
    AssetTable empty{nullptr, 0};
    EXPECT_EQ(answer_local_request(empty, "/index.html", shipped_policy()).status, 500);
}

TEST(ContentSecurityPolicy, HashesAndNoncesExtendTheirDirective) {
    auto nonce = [n = 0]() mutable { return std::to_string(++n); };
    std::vector<std::string> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
    std::string page = "no placeholders";
    EXPECT_EQ(page_content_security_policy(platform_config().content_security_policy, page, hashes, nonce),
              "default-src 'self'; img-src 'self' data:; style-src 'self'; "
              "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src 'none'; "
              "object-src 'none'; base-uri 'none'");

    page = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
           "\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"></style>";
    // The policy has neither script-src nor style-src, so both are added, starting from 'self'
    // even though default-src is 'none'. The double space after the semicolon is normalised, and
    // the page is edited in place with the same nonces that the policy names.
    EXPECT_EQ(page_content_security_policy("default-src 'none';  img-src data:", page, {}, nonce),
              "default-src 'none'; img-src data:; script-src 'self' 'nonce-1'; "
              "style-src 'self' 'nonce-2'");
    EXPECT_EQ(page, "<script nonce=\"1\"></script><style nonce=\"2\"></style>");

    page = "";
    EXPECT_EQ(page_content_security_policy("script-src 'none'", page, {}, nonce),
              "script-src 'none'");  // nothing applies: unchanged
}

// The shells' own nonces: every page served, and every placeholder in it, gets a number of its own.
TEST(ContentSecurityPolicy, EachPageGetsFreshNonces) {
    const std::string placeholder(kScriptNoncePlaceholder);
    std::set<std::string> policies;
    for (int i = 0; i < 2; ++i) {
        std::string page = placeholder + " " + placeholder;
        std::string policy = page_content_security_policy("script-src 'none'", page, {}, random_nonce);
        const std::size_t space = page.find(' ');
        const std::string first = page.substr(0, space), second = page.substr(space + 1);
        EXPECT_NE(first, second);
        for (const std::string& nonce : {first, second}) {
            EXPECT_FALSE(nonce.empty());
            EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
        }
        EXPECT_EQ(policy, "script-src 'none' 'self' 'nonce-" + first + "' 'nonce-" + second + "'");
        policies.insert(policy);
    }
    EXPECT_EQ(policies.size(), 2u) << "two pages, the same nonces";
}

}  // namespace
}  // namespace duvarel
