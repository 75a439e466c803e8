#include <gtest/gtest.h>

#include "lib/core/accelerator.h"
#include "lib/core/desktop.h"
#include "lib/core/web_error.h"

namespace duvarel {
namespace {

TEST(WebError, EngineErrorsMapToStatusesAndOnlyConnectivityBringsTheErrorPage) {
    struct Case {
        const char* domain;
        int code;
        int status;
        bool error_page;
    } cases[] = {
        // seen from real failing servers
        {"g-resolver-error-quark", 0, 13, true},  // host name not resolvable
        {"g-io-error-quark", 39, 12, true},       // connection refused
        {"g-io-error-quark", 38, 11, true},       // network unreachable
        {"g-tls-error-quark", 3, 10, true},       // reset or closed during the handshake (NOT_TLS)
        {"g-tls-error-quark", 1, 8, true},        // the peer answered, not in TLS (MISC)
        {"g-io-error-quark", 34, 8, true},        // closed after the request (PARTIAL_INPUT)
        // the rest of the table
        {"g-io-error-quark", 24, 7, true},           // timed out
        {"g-io-error-quark", 37, 6, true},           // host unreachable
        {"g-io-error-quark", 44, 10, true},          // connection closed
        {"g-tls-error-quark", 4, 8, true},           // handshake failed
        {"g-tls-error-quark", 6, 9, true},           // TLS EOF
        {"soup-session-error-quark", 0, 8, true},    // unparsable answer
        {"g-tls-error-quark", 2, 5, false},          // bad certificate
        {"g-tls-error-quark", 5, 3, false},          // client certificate required
        {"soup-session-error-quark", 2, 15, false},  // too many redirects
        {"WebKitNetworkError", 302, 14, false},      // cancelled
        {"WebKitPolicyError", 102, 14, false},       // refused by the navigation filter
        {"g-io-error-quark", 19, 7, true},           // the network layer gave up (a stalled handshake)
        {"WebKitNetworkError", 399, 16, false},
        {"some-other-quark", 1, 0, false},
    };
    for (const Case& c : cases) {
        int status = web_error_status(c.domain, c.code);
        EXPECT_EQ(status, c.status) << c.domain << " " << c.code;
        EXPECT_EQ(is_connectivity_failure(status), c.error_page) << c.domain << " " << c.code;
    }
    for (int status = 0; status <= 20; ++status) {
        EXPECT_EQ(is_connectivity_failure(status), status >= 6 && status <= 13) << status;
    }
}

TEST(WebError, EveryFailureButACancellationShowsSomething) {
    using A = LoadFailureAction;
    const A expected[] = {A::failure_notice,     A::certificate_notice, A::certificate_notice,
                          A::certificate_notice, A::certificate_notice, A::certificate_notice,
                          A::error_page,         A::error_page,         A::error_page,
                          A::error_page,         A::error_page,         A::error_page,
                          A::error_page,         A::error_page,         A::none,
                          A::failure_notice,     A::failure_notice,     A::failure_notice};
    for (int status = 0; status < 18; ++status)
        EXPECT_EQ(load_failure_action(status), expected[status]) << status;
    EXPECT_EQ(load_failure_action(kWebErrorTimeout), A::error_page);  // the client's own bound on silence
}

TEST(Accelerator, AltEnterTogglesFullScreen) {
    EXPECT_TRUE(is_fullscreen_toggle(2, 13));
    EXPECT_TRUE(is_fullscreen_toggle(0, 122));   // F11
    EXPECT_FALSE(is_fullscreen_toggle(2, 122));  // Alt+F11 belongs to the window manager
    EXPECT_FALSE(is_fullscreen_toggle(0, 13));   // Enter without Alt
    EXPECT_FALSE(is_fullscreen_toggle(2, 65));   // Alt+A
    EXPECT_FALSE(fullscreen_after_toggle(true));
    EXPECT_TRUE(fullscreen_after_toggle(false));
    EXPECT_TRUE(fullscreen_after_toggle(std::nullopt));  // unknown state: go full screen
}

TEST(Desktop, PageLanguageAndRendererFallback) {
    for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", ""})
        EXPECT_TRUE(is_untranslated_locale(name)) << name;
    for (const char* name : {"pt_BR.UTF-8", "en_US", "pt", "Cy"})
        EXPECT_FALSE(is_untranslated_locale(name)) << name;
    EXPECT_TRUE(use_dmabuf_fallback(true, false, false));  // the player's switch
    EXPECT_TRUE(use_dmabuf_fallback(false, true, false));  // NVIDIA's driver
    EXPECT_FALSE(use_dmabuf_fallback(false, false, false));
    EXPECT_FALSE(use_dmabuf_fallback(true, true, true));  // the engine's variable as the player set it
}

}  // namespace
}  // namespace duvarel
