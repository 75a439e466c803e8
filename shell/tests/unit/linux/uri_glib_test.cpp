// Linux only: the address parser reads addresses as GLib's parser does (the one the Linux engine's
// stack and this client used before), part for part, over tricky and random addresses.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "lib/core/uri.h"

namespace duvarel {
namespace {

// Puts GLib's reading into the client's own struct so that the two can be compared field by field.
// An address GLib refuses gives nullopt.
std::optional<UriParts> glib_split(const std::string& text) {
    // The encoded flag keeps percent escapes in path, query and fragment as written; decoded,
    // "%2f" and "/" would look alike.
    GUri* uri = g_uri_parse(text.c_str(),
                            static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
    if (!uri) return std::nullopt;
    // Frees the GUri on return. The getters hand out pointers into it, so each string is copied
    // into the parts before that.
    std::unique_ptr<GUri, decltype(&g_uri_unref)> owned(uri, &g_uri_unref);
    auto text_of = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    UriParts parts;
    parts.scheme = g_uri_get_scheme(uri);
    parts.host = text_of(g_uri_get_host(uri));
    // GLib reports -1 for an address without a port, which must become an unset field.
    if (g_uri_get_port(uri) >= 0) parts.port = g_uri_get_port(uri);
    parts.path = g_uri_get_path(uri);
    parts.query = text_of(g_uri_get_query(uri));
    parts.fragment = text_of(g_uri_get_fragment(uri));
    return parts;
}

// Two refusals count as equal; a refusal against a result does not. User information is not
// compared, as the struct is never filled with it here.
bool same(const std::optional<UriParts>& a, const std::optional<UriParts>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->scheme == b->scheme && a->host == b->host && a->port == b->port && a->path == b->path &&
                  a->query == b->query && a->fragment == b->fragment);
}

// Non-ASCII host names are left out: GLib turns them into their ASCII form (the engine hands
// over addresses in that form already).
TEST(Uri, ReadsAddressesAsGLibDoes) {
    // The first three must stay the schemes, because the loop picks its opening piece from indexes
    // 0 to 2.
    const char* pieces[] = {"https:",
                            "http:",
                            "HTTPS:",
                            "about:",
                            "blank",
                            "duvarel:",
                            "//",
                            "/",
                            "@",
                            ":",
                            ";",
                            "?",
                            "#",
                            "%",
                            "%2e",
                            "%2E",
                            "%2f",
                            "%41",
                            "%00",
                            "%zz",
                            "%ff",
                            ".",
                            "..",
                            "[",
                            "]",
                            "::1",
                            "[::1]",
                            "[fe80::1%25eth0]",
                            "[fe80::1%eth0]",
                            "[::ffff:1.2.3.4]",
                            "[1:2:3:4:5:6:7:8]",
                            "127.0.0.1",
                            "1.2.3",
                            "01.2.3.4",
                            "256.1.1.1",
                            "0.0.0.0",
                            "%31%32%37.0.0.1",
                            "duvarel.com",
                            "DUVAREL.COM",
                            "jogar",
                            "x",
                            "80",
                            "65536",
                            "0080",
                            "+1",
                            " ",
                            "\t",
                            "\n",
                            "\r",
                            "\v",
                            "\f",
                            "\x01",
                            "\x7f",
                            "a+b",
                            "user:pw",
                            "1",
                            "0"};
    // The fixed seed gives the same addresses on every run, so a reported difference can be
    // reproduced.
    std::mt19937 random(25);
    int differences = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        // Half of the texts open with a web scheme and half get "//" next, so many reach the host
        // and port rules; the others cover relative and malformed input. One to nine pieces
        // follow: "https:", "//", "duvarel.com", ":", "80" make an ordinary address.
        if (random() % 2) text = pieces[random() % 3];
        if (random() % 2) text += "//";
        for (int k = 1 + static_cast<int>(random() % 9); k > 0; --k)
            text += pieces[random() % std::size(pieces)];
        // The counter rises only on a difference, and just the first ten are printed. The total is
        // still checked after the loop.
        if (!same(split_uri(text), glib_split(text)) && ++differences <= 10)
            ADD_FAILURE() << "[" << text << "]";
    }
    EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace duvarel
