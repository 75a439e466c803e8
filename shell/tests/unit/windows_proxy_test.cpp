#include "lib/updater/windows_proxy.h"

#include <gtest/gtest.h>

namespace duvarel {
namespace {

// Windows' manual proxy setting, read for one address the way the updater hands it to libcurl.
TEST(WindowsProxy, ManualSettingForAnAddress) {
    struct Case {
        const char* proxy;
        const char* bypass;
        const char* url;
        const char* answer;
    } cases[] = {
        {"proxy.test:3128", "", "https://duvarel.com/x", "http://proxy.test:3128"},
        {"http=a:1;https=b:2", "", "https://duvarel.com/", "http://b:2"},
        {"http=a:1;https=b:2", "", "http://duvarel.com/", "http://a:1"},
        {"https=b:2 ftp=c:3", "", "https://duvarel.com/", "http://b:2"},   // spaces between entries
        {"socks=s:1080", "", "https://duvarel.com/", "direct://"},         // no entry for https
        {"https=https://b:2", "", "https://duvarel.com/", "https://b:2"},  // a scheme of its own is kept
        {"all:8080;https=b:2", "", "https://duvarel.com/", "http://b:2"},  // the scheme's entry first
        {"all:8080", "*.duvarel.com", "https://www.duvarel.com/", "direct://"},
        {"all:8080", "*.DUVAREL.com", "https://www.duvarel.com/", "direct://"},  // names in any case
        {"all:8080", "*.duvarel.com", "https://duvarel.com/", "http://all:8080"},
        {"all:8080", "<local>", "https://servidor/", "direct://"},
        {"all:8080", "<local>", "https://servidor.lan/", "http://all:8080"},
        {"all:8080", "10.*;duvarel.com", "https://duvarel.com/", "direct://"},
        {"all:8080", "http://duvarel.com", "https://duvarel.com/", "http://all:8080"},  // another scheme's
        {"", "", "https://duvarel.com/", "direct://"},
        {"all:8080", "", "not an address", "direct://"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows_proxy_list(c.proxy, c.bypass, c.url), std::vector<std::string>{c.answer})
            << c.proxy << " / " << c.bypass << " / " << c.url;
    }
}

}  // namespace
}  // namespace duvarel
