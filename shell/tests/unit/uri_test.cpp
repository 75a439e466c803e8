/*
 * Checks how an address is split into scheme, host, path and query, which texts are refused, and
 * what counts as an IP address. Splitting also normalizes: the scheme is lowered, dot segments are
 * resolved and escapes are unified, so the parts need not be literal pieces of the input.
 */
#include <gtest/gtest.h>

#include "lib/core/uri.h"

namespace duvarel {
namespace {

// Escapes that stand for plain characters are decoded and the others only get capital digits: in
// "/x/%2e%2E/%41%2f%e9 b" the second segment is "..", which removes "x", %41 becomes A and %2f
// stays %2F.
TEST(Uri, SplitsLeniently) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;  // nullptr: no authority
        const char* path;
        const char* query;
    } cases[] = {
        {"HTTPS://Duvarel.com:443/jogar/a?x=1#f", "https", "Duvarel.com", "/jogar/a", "x=1"},
        {"https://a@b@duvarel.com/x", "https", "duvarel.com", "/x", nullptr},  // the last '@' ends the user
        {"https://duvarel.com;evil.example/x", "https", "duvarel.com", ";evil.example/x", nullptr},
        {"https://[::1]:8080/", "https", "::1", "/", nullptr},
        {"https://[fe80::1%25eth0]/", "https", "fe80::1%eth0", "/", nullptr},
        {"https://127.0.0.1/", "https", "127.0.0.1", "/", nullptr},
        {"https://%64uvarel.com/", "https", "duvarel.com", "/", nullptr},
        {"https://duvarel.com:/x", "https", "duvarel.com", "/x", nullptr},  // an empty port
        {"https://duvarel.com:00443/", "https", "duvarel.com", "/", nullptr},
        {"https:///x", "https", "", "/x", nullptr},
        {"https://d.com/a/b/../../../c/./d", "https", "d.com", "/c/d", nullptr},
        {"https://d.com/x/%2e%2E/%41%2f%e9 b", "https", "d.com", "/A%2F%E9%20b", nullptr},
        {"https://d.com/\x7f\x01?\xff", "https", "d.com", "/%7F%01", "%FF"},
        {" https://d.com/a b\t\n", "https", "d.com", "/a%20b", nullptr},
        {"https://d.com/%zz%4", "https", "d.com", "/%zz%4", nullptr},
        {"about:blank", "about", nullptr, "blank", nullptr},
        {"data:text/html,<b>x</b>", "data", nullptr, "text/html,<b>x</b>", nullptr},
        {"mailto:a@duvarel.com?subject=oi", "mailto", nullptr, "a@duvarel.com", "subject=oi"},
    };
    for (const Case& c : cases) {
        auto parts = split_uri(c.text);
        // The parts are dereferenced below, so a text that does not split has to end the test.
        ASSERT_TRUE(parts) << c.text;
        EXPECT_EQ(parts->scheme, c.scheme) << c.text;
        EXPECT_EQ(parts->host, c.host ? std::optional<std::string>(c.host) : std::nullopt) << c.text;
        EXPECT_EQ(parts->path, c.path) << c.text;
        EXPECT_EQ(parts->query, c.query ? std::optional<std::string>(c.query) : std::nullopt) << c.text;
    }
}

TEST(Uri, RefusesWhatIsNoAddress) {
    const char* refused[] = {
        "",
        "duvarel.com/jogar/",
        "1https://d.com/",
        "://d.com/",
        "https://d.com:65536/",
        "https://d.com:-1/",
        "https://d.com:8a/",
        "https://[d.com]/",
        "https://[::1/",
        "https://[1.2.3.4]/",
        "https://%31%32%37.0.0.1/",  // an IP address may not be encoded
        "https://d%00.com/",
        "https://d%ff.com/",
    };
    for (const char* text : refused) EXPECT_FALSE(split_uri(text)) << text;
    // The explicit length of 18 carries the bytes after the NUL into the call; a plain literal
    // would already end there and prove nothing.
    EXPECT_EQ(split_uri(std::string_view("https://d.com/a\0/b", 18))->path, "/a");  // ends at a NUL
}

TEST(Uri, IpAddresses) {
    const char* addresses[] = {
        "0.0.0.0",        "255.255.255.255", "::", "::1", "1::", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:1.2.3.4",
        "::ffff:1.2.3.4", "fe80::1%eth0"};
    for (const char* a : addresses) EXPECT_TRUE(is_ip_address(a)) << a;
    const char* others[] = {"",         "1.2.3",    "1.2.3.4.5",     "256.1.1.1",
                            "01.2.3.4", "1.2.3.4 ", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9",
                            "1::2::3",  "12345::",  "::1.2.3",       "fe80::1%",
                            "d.com"};
    for (const char* a : others) EXPECT_FALSE(is_ip_address(a)) << a;
}

}  // namespace
}  // namespace duvarel
